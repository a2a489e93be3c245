// Conversion of a RED block tree into an e-mail text. Built per program:
// tolvenaraescryptpub writes its own shorter form (see TolVariant.h).
#include <mbedtls/base64.h>
#include <mbedtls/platform_util.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TolEml.h"
#include "TolMbedCompat.h"
#include "TolRandom.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypV2BlockCell.h"
#include "TypV2Utils.h"

namespace {

#if defined(TOL_VARIANT_AESPUB)
// With its zero byte this fills TOL_EML_BOUNDARY_AREA exactly (40 + 1 = 41), so a longer boundary
// needs a larger area.
constexpr size_t kBoundaryLength = 40;
#else
constexpr size_t kBoundaryLength = 35;
#endif
static_assert(kBoundaryLength < TOL_EML_BOUNDARY_AREA);

constexpr char kTextSeparator[] = "------- Autre section texte -----\n";

// A block whose name cannot be read counts as not matching, so a walk passes over it without an
// error.
bool NameIs(TypV2BlockCell* block, const char* name) {
  char own[8] = {};
  return block->GetBlockName(own) == TOL_OK && std::strcmp(own, name) == 0;
}

// Visits the block, then (everything of) its next sibling, then its first
// sub-block; stops at the first non-zero code. No recursion, so a long chain
// cannot exhaust the stack.
template <class Visit>
int WalkBlocks(TypV2BlockCell* start, Visit&& visit) {
  std::vector<TypV2BlockCell*> pending;
  if (start != nullptr) pending.push_back(start);
  while (!pending.empty()) {
    TypV2BlockCell* block = pending.back();
    pending.pop_back();
    const int rc = visit(block);
    if (rc != TOL_OK) return rc;
    // The sibling is pushed last and so popped first: with A followed by B, C under A and D under
    // B, the visits run A, B, D, C. The links are read after the visit, so visit must not delete
    // the block.
    if (block->GetSubBlock() != nullptr) pending.push_back(block->GetSubBlock());
    if (block->GetNextBlock() != nullptr) pending.push_back(block->GetNextBlock());
  }
  return TOL_OK;
}

// The N element of a PJ block's XML fork ("" without XML fork).
int AttachmentName(TypV2BlockCell* block, std::string& name) {
  name.clear();
  char* xml = nullptr;
  int rc = block->GetXMLForkCopy(&xml);
  // No fork and no error gives TOL_OK with an empty name, whereas a fork whose AT or N cannot be
  // taken returns that code.
  if (rc != TOL_OK || xml == nullptr) return rc;
  TypV2Utils utils;
  std::string at(TOL_EML_ATTACHMENT_VALUE_MAX + 1, '\0');
  rc = utils.ExtractSmallValueFromXMLLight(xml, "AT", 1, at.data(), 0, TOL_EML_ATTACHMENT_VALUE_MAX);
  std::free(xml);
  if (rc != TOL_OK) return rc;
  name.assign(TOL_EML_ATTACHMENT_VALUE_MAX + 1, '\0');
  rc = utils.ExtractSmallValueFromXMLLight(at.c_str(), "N", 1, name.data(), 0, TOL_EML_ATTACHMENT_VALUE_MAX);
  if (rc != TOL_OK) {
    name.clear();
    return rc;
  }
  // Cuts the 601-byte buffer back to the characters written; otherwise its zero bytes would count
  // as part of the name.
  name.resize(std::strlen(name.c_str()));
  enleverlf(name);
  return TOL_OK;
}

#if defined(TOL_VARIANT_AESPUB)

// The file name itself, quoted, on plain header lines ending with LF.
int AppendPart(std::string& parts, const std::string& name, const unsigned char* data, size_t length,
               const char* boundary) {
  // Base64 decodes to fewer bytes than it has characters, so a buffer as long as the name is
  // enough.
  std::string decoded(name.size(), '\0');
  size_t decodedLength = 0;
  if (TolBase64DecodeAsMbed(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), &decodedLength,
                            reinterpret_cast<const unsigned char*>(name.data()), name.size()) != 0) {
    return TOL_ERR_BASE64;
  }
  decoded.resize(decodedLength);
  const std::string quoted = TolEmlQuoted(decoded);
  // The part is built apart and added to parts only when complete, so a failure leaves parts as it
  // was.
  std::string part = std::string("\n--") + boundary + "\n";
  part += "Content-Transfer-Encoding: base64\n";
  part += "Content-Type: application/octet-stream; name=" + quoted + "\n";
  part += "Content-Disposition: attachment; filename=" + quoted + "\n\n";
  const int rc = TolEmlBase64Lines(data, length, "\n", part);
  if (rc != TOL_OK) return rc;
  parts += part;
  return TOL_OK;
}

#else

// The name as encoded words, each header line folded on its own.
int AppendPart(std::string& parts, const std::string& name, const unsigned char* data, size_t length,
               const char* boundary) {
  constexpr char kType[] = "Content-Type: application/octet-stream; name=\"";
  constexpr char kDisposition[] = "Content-Disposition: attachment; filename=\"";
  // The leading CR LF belongs to the delimiter, not to the content before it.
  std::string part = std::string("\r\n--") + boundary + "\r\n";
  part += "Content-Transfer-Encoding: base64\r\n";
  // The second argument is what the line already holds, the third the closing quotation mark. Here
  // 46 characters are used and a word costs 12 around its content, so 76 - 46 - 12 - 1 = 17 leaves
  // room for 16 Base64 characters, or 12 bytes of the name; the rest goes into words on
  // continuation lines.
  std::string line = kType + TolEmlEncodedWordsFromBase64(name, sizeof kType - 1, 1) + "\"\r\n";
  limite78(line);
  part += line;
  line = kDisposition + TolEmlEncodedWordsFromBase64(name, sizeof kDisposition - 1, 1) + "\"\r\n\r\n";
  limite78(line);
  part += line;
  const int rc = TolEmlBase64Lines(data, length, "\r\n", part);
  if (rc != TOL_OK) return rc;
  parts += part;
  return TOL_OK;
}

#endif

}  // namespace

size_t TolEmlBoundaryLength() { return kBoundaryLength; }

int GetMimeSeparator(char* boundary) {
  if (boundary == nullptr) return TOL_ERR_INPUT_ABSENT;
  // Emptied first, so a failed draw leaves an empty string.
  boundary[0] = '\0';
  unsigned char random[kBoundaryLength];
  const int rc = TolRandomBytes(random, sizeof random);
  if (rc != TOL_OK) return rc;
  // The remainder picks the letter: a byte of 200 gives 200 % 26 = 18, which is 'S'.
  for (size_t i = 0; i < kBoundaryLength; ++i) boundary[i] = static_cast<char>('A' + random[i] % 26);
  boundary[kBoundaryLength] = '\0';
  return TOL_OK;
}

int GetFlatTextFromRedBlock(TypV2BlockCell* block, std::string& text) {
  return WalkBlocks(block, [&](TypV2BlockCell* b) {
    if (!NameIs(b, "TEXT")) return TOL_OK;
    const unsigned char* data = b->GetDataForkPtr();
    const uint64_t length = b->GetDataForkLen();
    if (data == nullptr || length == 0) return TOL_OK;
    // As text: up to its first zero byte.
    const size_t size = strnlen(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
    // The test is on the whole string, so text the caller already had in it is also followed by a
    // separator.
    if (!text.empty()) text += kTextSeparator;
    text.append(reinterpret_cast<const char*>(data), size);
    return TOL_OK;
  });
}

int GetMimePJFromRedBlock(TypV2BlockCell* block, std::string& parts, const char* boundary) {
  if (boundary == nullptr) return TOL_ERR_INPUT_ABSENT;
  return WalkBlocks(block, [&](TypV2BlockCell* b) {
    if (!NameIs(b, "PJ")) return TOL_OK;
    std::string name;
    // The name is read before the data is looked at, so a PJ block with a bad AT or N element
    // stops the walk even when it holds no data. Parts of earlier blocks then remain in parts.
    const int rc = AttachmentName(b, name);
    if (rc != TOL_OK) return rc;
    const unsigned char* data = b->GetDataForkPtr();
    const uint64_t length = b->GetDataForkLen();
    if (data == nullptr || length == 0) return TOL_OK;
    return AppendPart(parts, name, data, static_cast<size_t>(length), boundary);
  });
}

int Tol2ConvertRedBlockToEml(TypV2BlockCell* tree, char** eml) {
  char boundary[TOL_EML_BOUNDARY_AREA] = {};
  // Drawn first, but its code is acted on only once the tree has an owner, so a failed draw still
  // deletes the tree.
  const int boundaryRc = GetMimeSeparator(boundary);
  if (tree == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (eml == nullptr) return TOL_ERR_RESULT_ABSENT;
  *eml = nullptr;
  // Deletes the tree on every return from here on. It is declared before rout is looked up, and
  // rout must not be used after this function ends.
  struct TreeOwner {
    TypV2BlockCell* tree;
    ~TreeOwner() {
      tree->Kill();
      delete tree;
    }
  } owner{tree};
  if (boundaryRc != TOL_OK) return boundaryRc;

  TypV2BlockCell* rout = tree->FindSubBlock("ROUT");
  if (rout == nullptr) return TOL_OK;

  // Past this point a failure still hands out an empty text.
  auto fail = [&](int rc) {
    *eml = TolEmlNewText(std::string());
    return rc;
  };
  const std::string b = boundary;
  // From here on these strings hold the clear message, so each return below first wipes those that
  // have been filled.
  std::string text;
  std::string parts;
  std::string out;
  int rc = GetFlatTextFromRedBlock(tree, text);
  if (rc == TOL_OK) rc = GetMimePJFromRedBlock(tree, parts, boundary);
  if (rc != TOL_OK) {
    TolEmlWipe(text);
    TolEmlWipe(parts);
    return fail(rc);
  }

#if defined(TOL_VARIANT_AESPUB)
  // No header block and the text as it is. Without attachments the text is
  // still carried, in a single part.
  out = "header\n";
  if (parts.empty()) {
    out += "MIME-Version: 1.0\n";
  } else {
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n";
    out += "MIME-Version: 1.0\n";
    out += "\n";
    out += "--" + b + "\n";
  }
  out += "Content-Type: text/plain; charset=utf-8\n";
  out += "Content-Transfer-Encoding: 8bit\n";
  out += "\n";
  out += text;
  out += "\n";
  if (!parts.empty()) {
    out += parts;
    // A part ends with the line end of its last Base64 line, so the closing delimiter starts on a
    // line of its own.
    out += "--" + b + "--\n";
  }
#else
  char* xml = nullptr;
  rc = rout->GetXMLForkCopy(&xml);
  char* headers = nullptr;
  // A ROUT block without an XML fork fails here, since getHeaderMimeFromRoutXML answers a null
  // text with TOL_ERR_INPUT_ABSENT.
  if (rc == TOL_OK) rc = getHeaderMimeFromRoutXML(xml, &headers);
  std::free(xml);
  if (rc != TOL_OK) {
    TolEmlWipe(text);
    TolEmlWipe(parts);
    return fail(rc);
  }
  char* qp = nullptr;
  uint64_t qpLength = 0;
  rc = tol2encodeQuotedPrintable(text.data(), text.size(), &qp, &qpLength);
  TolEmlWipe(text);
  if (rc != TOL_OK) {
    std::free(headers);
    TolEmlWipe(parts);
    return fail(rc);
  }
  // Plain text, not flowed: a line that ends with a blank stays a line.
  constexpr char kTextPartHead[] =
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "\r\n";
  // The headers end with CR LF but no blank line, so the MIME lines below continue the same header
  // block. The blank line that closes it comes from kTextPartHead or, with attachments, from the
  // bare CR LF before the first delimiter.
  out = headers;
  std::free(headers);
  if (parts.empty()) {
    out += "MIME-Version: 1.0\r\n";
    out += kTextPartHead;
  } else {
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "\r\n";
    out += "--" + b + "\r\n";
    out += kTextPartHead;
  }
  out.append(qp, static_cast<size_t>(qpLength));
  // Quoted-printable leaves plain letters readable, so the buffer is wiped before it is freed.
  mbedtls_platform_zeroize(qp, static_cast<size_t>(qpLength));
  std::free(qp);
  // Ends the last line of the text. With attachments, the first part then brings the CR LF of its
  // own delimiter.
  out += "\r\n";
  if (!parts.empty()) {
    out += parts;
    out += "--" + b + "--\r\n";
  }
#endif
  TolEmlWipe(text);
  TolEmlWipe(parts);
  *eml = TolEmlNewText(out);
  // The result is a separate copy, so wiping out does not touch it; the null test below then
  // catches a failed allocation.
  TolEmlWipe(out);
  return *eml == nullptr ? TOL_ERR_NO_MEMORY : TOL_OK;
}
