// Exports of a block tree: tagged text and the version-1 structure.
#include <mbedtls/base64.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolSecure.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypV1SimpleStruc.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// Base64 on one line; false when the encoder fails.
bool base64Encode(const unsigned char* data, size_t length, TolSecureChars* out) {
  // With no output area the encoder just reports the size it needs, its closing NUL included, so
  // the error it returns here is expected and ignored.
  size_t needed = 0;
  mbedtls_base64_encode(nullptr, 0, &needed, data, length);
  out->assign(needed + 1, '\0');
  size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out->data()), out->size(), &written,
                            data, length) != 0) {
    return false;
  }
  // The written count leaves out the NUL, so this trims the text to the Base64 characters: 3 input
  // bytes reserve 6 places and end as 4.
  out->resize(written);
  return true;
}

// A line feed becomes a carriage return one for one, so the length is unchanged and a CR LF pair
// comes out as two CRs.
void appendAsCR(TolSecureChars* out, const char* text, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) out->push_back(text[i] == '\n' ? '\r' : text[i]);
}

}  // namespace

int TypV2BlockCell::ExportBlockAsV1Struct(TypV1SimpleStruc* structure) {
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(fcreator->newTypV2Utils());
  int rc = utils.InitCreate();
  if (rc != TOL_OK) return rc;
  if (structure == nullptr) return TOL_ERR_RESULT_ABSENT;
  // Siblings are walked in this loop and recursion is spent on nesting alone. A block's own forks
  // go out before its sub-tree, and the first error ends the walk with the entries already added
  // left in the structure.
  for (TypV2BlockCell* block = this; rc == TOL_OK && block != nullptr; block = block->fnext) {
    rc = block->exportOneV1(structure);
    if (rc == TOL_OK && block->fsub != nullptr) rc = block->fsub->ExportBlockAsV1Struct(structure);
  }
  return rc;
}

int TypV2BlockCell::exportOneV1(TypV1SimpleStruc* structure) {
  int rc = TOL_OK;
  // This comes before the name tests, so an XML fork is exported whatever the block is called,
  // ahead of the block's text or attachment.
  if (fxmllen != 0 && fxml != nullptr) {
    rc = TolV1AddPJ(structure, reinterpret_cast<const unsigned char*>(fxml), nullptr, fxmllen,
                    kTolV1TypeXML);
    if (rc != TOL_OK) return rc;
  }
  if (fdata == nullptr) return TOL_OK;
  if (nameIs("TEXT")) return structure->addtexte(fdata, fdatalen);
  if (!nameIs("PJ") || !kTolVariantTraits.v1ExportAddsAttachmentData) return TOL_OK;

  std::string name;
  if (fxmllen == 0 || fxml == nullptr) {
    name = "inconnu.data";
  } else {
    auto utils = TolHold(fcreator->newTypV2Utils());
    rc = utils.InitCreate();
    if (rc != TOL_OK) return rc;
    // The extractor takes a NUL-terminated string, while the fork's extent is given by fxmllen,
    // hence the copy.
    const std::string xml(fxml, fxmllen);
    char value[256];
    if (utils->ExtractSmallValueFromXMLLight(xml.c_str(), "N", 1, value, 0, 255) != TOL_OK ||
        value[0] == '\0') {
      name = "inconnu2.data";
    } else {
      unsigned char decoded[256];
      size_t decodedLength = 0;
      // One byte is held back so that the NUL written at decodedLength stays inside the array.
      if (TolBase64DecodeAsMbed(decoded, sizeof decoded - 1, &decodedLength,
                                reinterpret_cast<const unsigned char*>(value),
                                std::strlen(value)) != 0) {
        return TOL_ERR_BASE64;
      }
      decoded[decodedLength] = '\0';
      name = reinterpret_cast<const char*>(decoded);
    }
  }
  return TolV1AddPJ(structure, fdata, name.c_str(), fdatalen, kTolV1TypePJ);
}

int TypV2BlockCell::ExportBlockAsXML(char* output, uint64_t* position, uint64_t capacity,
                                     int64_t flags) {
  if (output == nullptr || position == nullptr) return TOL_ERR_RESULT_ABSENT;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(fcreator->newTypV2Utils());
  int rc = utils.InitCreate();
  // exportOneXML calls this method again for its sub-chain, so the siblings of one level are
  // handled here and the nesting there.
  for (TypV2BlockCell* block = this; rc == TOL_OK && block != nullptr; block = block->fnext) {
    rc = block->exportOneXML(output, position, capacity, flags);
  }
  return rc;
}

int TypV2BlockCell::exportOneXML(char* output, uint64_t* position, uint64_t capacity,
                                 int64_t flags) {
  auto utils = TolHold(fcreator->newTypV2Utils());
  int rc = utils.InitCreate();
  if (rc != TOL_OK) return rc;
  // Concatenate counts in long, so both values must fit that type before the casts below.
  if (capacity > static_cast<uint64_t>(LONG_MAX) || *position > capacity) {
    return TOL_ERR_BUFFER_LIMIT;
  }
  long length = static_cast<long>(*position);
  const long limit = static_cast<long>(capacity);
  // Once rc holds an error this does nothing, which lets the calls below run on without a test
  // after each.
  auto put = [&](const char* data, size_t count) {
    if (rc == TOL_OK) rc = utils->Concatenate(output, data, static_cast<long>(count), &length, limit);
  };
  // A name length above 5 gives an empty tag name instead of a read past fname.
  const std::string name(fname, fnamelen <= kTolBlockNameMax ? fnamelen : 0);
  const bool textWithSignature = (flags & 1) != 0 && nameIs("TEXT");

  put("<", 1);
  put(name.data(), name.size());
  put(">", 1);
  if (fxmllen != 0 && fxml != nullptr && !textWithSignature) {
    TolSecureChars xml;
    appendAsCR(&xml, fxml, fxmllen);
    put("<XML>", 5);
    put(xml.data(), xml.size());
    put("</XML>", 6);
  }
  if (rc == TOL_OK && fdatalen != 0 && fdata != nullptr) {
    TolSecureChars payload;
    if (textWithSignature && fxmllen != 0 && fxml != nullptr) {
      // The text stops at its first NUL, if it has one: "abc", NUL, "xyz" exports "abc", two
      // carriage returns and then the XML, all inside one Base64 payload.
      const void* zero = std::memchr(fdata, 0, fdatalen);
      const uint64_t textLength =
          zero != nullptr ? static_cast<const unsigned char*>(zero) - fdata : fdatalen;
      payload.assign(fdata, fdata + textLength);
      payload.push_back('\r');
      payload.push_back('\r');
      appendAsCR(&payload, fxml, fxmllen);
    } else {
      payload.assign(fdata, fdata + fdatalen);
    }
    TolSecureChars encoded;
    if (!base64Encode(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(),
                      &encoded)) {
      rc = TOL_ERR_BASE64;
    }
    put("<DATA>", 6);
    put(encoded.data(), encoded.size());
    put("</DATA>", 7);
  }
  *position = static_cast<uint64_t>(length);
  // The sub-chain appends at *position, so that had to be brought up to date first, and length is
  // read back afterwards so that the closing tag lands behind the children.
  if (rc == TOL_OK && fsub != nullptr) {
    rc = fsub->ExportBlockAsXML(output, position, capacity, flags);
    length = static_cast<long>(*position);
  }
  put("</", 2);
  put(name.data(), name.size());
  put(">", 1);
  *position = static_cast<uint64_t>(length);
  return rc;
}
