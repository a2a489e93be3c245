// E-mail conversion of hostile routing XML, texts and attachment names.
// Input: the routing XML, a zero byte, the attachment XML, a zero byte, the text.
// Checked: every header line is a known header or a continuation of at most
// 998 characters, no bare CR or LF, quoted-printable lines of at most 76
// characters, folding that only adds line ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TolEml.h"
#include "TolStatus.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"

namespace {

std::string Piece(const std::string& all, size_t& at) {
  const size_t end = all.find('\0', at);
  const std::string piece = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? all.size() : end + 1;
  return piece;
}

void CheckLineEnds(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')) __builtin_trap();
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) __builtin_trap();
  }
}

void CheckHeaders(const std::string& block) {
  CheckLineEnds(block);
  static const char* known[] = {"From: ", "To: ", "Cc: ", "Date: ", "Subject: ", "Reply-To: ",
                                "X-TolvenarV2MessageID: "};
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find("\r\n", start);
    const std::string line = block.substr(start, end - start);
    bool ok = !line.empty() && line[0] == ' ';
    for (const char* k : known) ok = ok || line.rfind(k, 0) == 0;
    if (!ok || line.size() > 998) __builtin_trap();
    for (char c : line) {
      if (static_cast<unsigned char>(c) < 32 || c == 127) __builtin_trap();
    }
    start = end + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string all(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string routing = Piece(all, at);
  const std::string pjXml = Piece(all, at);
  const std::string text = all.substr(at);

  char* headers = nullptr;
  std::string headerBlock;
  const int headerRc = getHeaderMimeFromRoutXML(routing.c_str(), &headers);
  if (headerRc == TOL_OK) {
    headerBlock = headers;
    CheckHeaders(headerBlock);
    std::free(headers);
  } else if (headers != nullptr) {
    __builtin_trap();
  }

  char* qp = nullptr;
  uint64_t qpLength = 0;
  if (tol2encodeQuotedPrintable(text.data(), text.size(), &qp, &qpLength) != TOL_OK) __builtin_trap();
  const std::string encoded(qp, qpLength);
  std::free(qp);
  size_t line = 0;
  for (char c : encoded) {
    line = c == '\n' ? 0 : line + 1;
    if (line > 77) __builtin_trap();  // 76 and the CR
  }

  std::string folded = text;
  limite78(folded);
  enleverlf(folded);
  std::string unfolded = text;
  enleverlf(unfolded);
  if (folded != unfolded) __builtin_trap();

  char date[TOL_EML_DATE_AREA];
  converttolvenarsqldatetoemldate(text.substr(0, 24).c_str(), date);

  TypV2InstanceCreatorUnix creator;
  TypV2BlockCell* tree = creator.newTypV2BlockCell();
  tree->InitCreate(&creator);
  tree->SetData("RED", nullptr, nullptr, 0);
  tree->AddSubBlockWithData("ROUT", routing.c_str(), nullptr, 0, nullptr);
  tree->AddSubBlockWithData("TEXT", nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            nullptr);
  tree->AddSubBlockWithData("PJ", pjXml.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                            nullptr);
  char* eml = nullptr;
  if (Tol2ConvertRedBlockToEml(tree, &eml) == TOL_OK && eml != nullptr) {
    const std::string whole = eml;
    CheckLineEnds(whole);
    // The header block, then the MIME lines.
    if (headerRc != TOL_OK || whole.rfind(headerBlock, 0) != 0) __builtin_trap();
    const std::string rest = whole.substr(headerBlock.size());
    if (rest.rfind("MIME-Version: 1.0\r\n", 0) != 0 && rest.rfind("Content-Type: multipart/mixed", 0) != 0) {
      __builtin_trap();
    }
  }
  std::free(eml);
  return 0;
}
