// Envelope readers: from the AUTH block inwards. Received bytes are hostile:
// every layer's trailer is tested by the block loader, the AUTH signature
// must be a full signature by the routing's sender, and names taken from a
// layer are checked before they reach a file name.
#include <mbedtls/platform_util.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TolHolder.h"
#include "TolSafeName.h"
#include "TolStatus.h"
#include "TypTolV2SignatureVerify.h"
#include "TypTolvenarV2.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// Takes the full size of the area, not just the length of the content in it, so that bytes beyond
// the content are cleared too. mbedtls_platform_zeroize is used because a compiler may drop a
// plain memset on memory that is freed straight after. A null area is accepted, so callers can
// call it without checking whether an earlier step allocated anything.
void WipeFree(void* area, uint64_t length) {
  if (area == nullptr) return;
  mbedtls_platform_zeroize(area, static_cast<size_t>(length));
  std::free(area);
}

// Copies the terminator along with the text. The text must not be null, which the caller tests
// first; null comes back only when malloc fails.
char* MallocText(const char* text) {
  const size_t length = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(length + 1));
  if (out != nullptr) std::memcpy(out, text, length + 1);
  return out;
}

// The signer's name is the stem of its private-key file: the sender, ".",
// one letter, ".", the certificate year code.
bool SignerIsSender(const std::string& signer, const std::string& sender) {
  // The 4 is the shortest tail possible: dot, letter, dot, one digit. For sender "ab", the signer
  // "ab.k.24" has 7 characters against a minimum of 6 and passes. This test also makes the reads
  // of rest[0] to rest[2] below valid. An empty sender is refused because it would be a prefix of
  // every signer.
  if (sender.empty() || signer.size() < sender.size() + 4) return false;
  if (signer.compare(0, sender.size(), sender) != 0) return false;
  const std::string rest = signer.substr(sender.size());
  // A matching prefix is not enough: for sender "ab", the signer "abc.k.24" leaves "c.k.24", which
  // fails on its first character. The letter must be lower case.
  if (rest[0] != '.' || rest[1] < 'a' || rest[1] > 'z' || rest[2] != '.') return false;
  // Digits only up to the end, so a sender that is the start of a longer dotted name is not taken
  // for it: "ab" against "ab.c.d.24" leaves ".c.d.24" and fails at the "d".
  for (size_t i = 3; i < rest.size(); ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return rest.size() > 3;
}

}  // namespace

// Works inwards: load the AUTH block, verify its signature over the data fork, and only then load
// that fork as the DATA block and read the routing. After the argument tests, each step runs only
// while rc is still TOL_OK and nothing returns early, so the release code at the end is reached on
// every path. The routing place is required; the other outputs may be null, which skips the work
// for them.
int TypV2CryptoInterface::ExtractVertFlatFromHTTPSBlock(const unsigned char* message,
                                                        uint64_t length, char** routingOut,
                                                        char* senderKeyNameOut,
                                                        char* signerNameOut,
                                                        unsigned char** vertOut,
                                                        uint64_t* vertLengthOut,
                                                        char** signatureOut) {
  // Outputs are cleared before any test, so even a refused argument leaves the caller with null
  // pointers and empty names rather than stale values.
  if (routingOut != nullptr) *routingOut = nullptr;
  if (signatureOut != nullptr) *signatureOut = nullptr;
  if (vertOut != nullptr) *vertOut = nullptr;
  if (vertLengthOut != nullptr) *vertLengthOut = 0;
  if (senderKeyNameOut != nullptr) senderKeyNameOut[0] = '\0';
  if (signerNameOut != nullptr) signerNameOut[0] = '\0';
  if (message == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (routingOut == nullptr) return TOL_ERR_NO_XML_PLACE;
  if (length > kTolMaxMessage) return TOL_ERR_TOO_LARGE;
  // Both pointers start as null in the class, so a call on an object that was never set up stops
  // here instead of dereferencing them.
  if (fcreator == nullptr || futils == nullptr) return TOL_ERR_NO_MEMORY;

  auto auth = TolHold(fcreator->newTypV2BlockCell());
  int rc = auth.InitCreate(fcreator);
  if (rc == TOL_OK) rc = auth->LoadFlatData(message, length);
  TolHolder<TypTolV2SignatureVerify> verifier;
  if (rc == TOL_OK) {
    verifier = TolHold(fcreator->newTypTolV2SignatureVerify());
    rc = verifier.InitCreate(fcreator, fcertfolder);
  }
  char* element = nullptr;
  if (rc == TOL_OK) rc = auth->GetXMLForkCopy(&element);
  if (rc == TOL_OK && element != nullptr && signatureOut != nullptr) {
    *signatureOut = MallocText(element);
    if (*signatureOut == nullptr) rc = TOL_ERR_NO_MEMORY;
  }
  unsigned char* flatData = nullptr;
  uint64_t flatDataLength = 0;
  if (rc == TOL_OK) rc = auth->GetDataForkCopy(&flatData, &flatDataLength);
  char signer[kTolSignerNameArea + 16] = {};
  if (rc == TOL_OK) {
    // The base class's check on purpose: a version-1 digest element, which
    // anybody can compute, never stands for a layer signature.
    static const unsigned char empty = 0;
    rc = verifier->TypTolV2SignatureVerify::VerifySignAndIntegrityDataFromXMLSignBlock(
        element, flatData != nullptr ? flatData : &empty, flatDataLength, signer);
  }
  // Declared at function level because later steps read from it; after a failure it holds null and
  // no cell is created.
  auto data = TolHold(rc == TOL_OK ? fcreator->newTypV2BlockCell() : nullptr);
  if (rc == TOL_OK) rc = data.InitCreate(fcreator);
  if (rc == TOL_OK) rc = data->LoadFlatData(flatData, flatDataLength);
  char* routing = nullptr;
  if (rc == TOL_OK) rc = data->GetXMLForkCopy(&routing);

  // The routing's sender must be who signed the layer.
  if (rc == TOL_OK) {
    // An element's content cannot be longer than the routing that contains it, so a buffer of the
    // routing's length plus a terminator is enough for "M". The sender is then looked up inside
    // that content, not in the whole routing.
    std::vector<char> m(routing != nullptr ? std::strlen(routing) + 1 : 1, '\0');
    char sender[64] = {};
    // The order matters: the null test protects the first lookup, and "F" is searched in what that
    // lookup wrote. An absent routing, a missing element and a different signer all give the same
    // mismatch status.
    if (routing == nullptr ||
        futils->ExtractSmallValueFromXMLLight(routing, "M", 1, m.data(), 0, 0) != TOL_OK ||
        futils->ExtractSmallValueFromXMLLight(m.data(), "F", 1, sender, 0, 40) != TOL_OK ||
        !SignerIsSender(signer, sender)) {
      rc = TOL_ERR_SIGNATURE_MISMATCH;
    }
  }
  if (rc == TOL_OK && signerNameOut != nullptr) {
    // Cuts the name to 48 characters, because the caller's area is 49 bytes while the local buffer
    // is larger. The terminator is written separately since the copy leaves it out.
    std::memcpy(signerNameOut, signer, strnlen(signer, kTolSignerNameArea - 1));
    signerNameOut[strnlen(signer, kTolSignerNameArea - 1)] = '\0';
  }
  // The key name is looked up only when the caller asks for it, so a routing without "C" is an
  // error for those callers alone. The routing is known to be non-null here, as the sender test
  // has passed.
  if (rc == TOL_OK && senderKeyNameOut != nullptr) {
    std::vector<char> m(std::strlen(routing) + 1, '\0');
    char keyName[kTolSenderKeyNameArea] = {};
    if (futils->ExtractSmallValueFromXMLLight(routing, "M", 1, m.data(), 0, 0) != TOL_OK ||
        futils->ExtractSmallValueFromXMLLight(m.data(), "C", 1, keyName, 0, 40) != TOL_OK) {
      rc = TOL_ERR_NO_SENDER_KEY_NAME;
    } else {
      std::memcpy(senderKeyNameOut, keyName, std::strlen(keyName) + 1);
    }
  }
  // Both places must be given; otherwise the Vert bytes are not copied.
  if (rc == TOL_OK && vertOut != nullptr && vertLengthOut != nullptr) {
    rc = data->GetDataForkCopy(vertOut, vertLengthOut);
  }
  std::free(element);
  std::free(flatData);
  if (rc == TOL_OK) {
    *routingOut = routing;
  } else {
    std::free(routing);
    // The names may already be written when a later step fails, for example the copy of the Vert
    // bytes, so they are emptied again.
    if (signerNameOut != nullptr) signerNameOut[0] = '\0';
    if (senderKeyNameOut != nullptr) senderKeyNameOut[0] = '\0';
    if (vertOut != nullptr) {
      std::free(*vertOut);
      *vertOut = nullptr;
    }
    if (vertLengthOut != nullptr) *vertLengthOut = 0;
  }
  return rc;
}

// Runs the same signature and sender checks as the full reader; the two nulls only leave out the
// copy of the Vert bytes.
int TypV2CryptoInterface::ExtractRoutageOnlyFromHTTPSBlock(const unsigned char* message,
                                                           uint64_t length, char** routingOut,
                                                           char* senderKeyNameOut,
                                                           char* signerNameOut,
                                                           char** signatureOut) {
  return ExtractVertFlatFromHTTPSBlock(message, length, routingOut, senderKeyNameOut,
                                       signerNameOut, nullptr, nullptr, signatureOut);
}

// Starts from a bare DATA block, which carries no layer signature, so success says nothing about
// who wrote the routing. Callers that need a proven sender must start from the AUTH block.
int TypV2CryptoInterface::ExtractRoutageOnlyFromGrisBlock(const unsigned char* gris,
                                                          uint64_t length, char** routingOut) {
  if (gris == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (routingOut == nullptr) return TOL_ERR_NO_XML_PLACE;
  *routingOut = nullptr;
  if (length > kTolMaxMessage) return TOL_ERR_TOO_LARGE;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto data = TolHold(fcreator->newTypV2BlockCell());
  int rc = data.InitCreate(fcreator);
  if (rc == TOL_OK) rc = data->LoadFlatData(gris, length);
  if (rc == TOL_OK) rc = data->GetXMLForkCopy(routingOut);
  return rc;
}

// Like the routing-only reader for this block, it checks no signature. Here all three output
// places are required.
int TypV2CryptoInterface::ExtractVertFromGrisBlock(const unsigned char* gris, uint64_t length,
                                                   char** routingOut, unsigned char** vertOut,
                                                   uint64_t* vertLengthOut) {
  if (routingOut != nullptr) *routingOut = nullptr;
  if (vertOut != nullptr) *vertOut = nullptr;
  if (vertLengthOut != nullptr) *vertLengthOut = 0;
  if (gris == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (routingOut == nullptr) return TOL_ERR_NO_XML_PLACE;
  if (vertOut == nullptr || vertLengthOut == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  if (length > kTolMaxMessage) return TOL_ERR_TOO_LARGE;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto data = TolHold(fcreator->newTypV2BlockCell());
  int rc = data.InitCreate(fcreator);
  if (rc == TOL_OK) rc = data->LoadFlatData(gris, length);
  if (rc == TOL_OK) rc = data->GetXMLForkCopy(routingOut);
  if (rc == TOL_OK) rc = data->GetDataForkCopy(vertOut, vertLengthOut);
  // The routing copy may have succeeded before the data copy failed, so both are released and the
  // caller never receives half a result.
  if (rc != TOL_OK) {
    std::free(*routingOut);
    *routingOut = nullptr;
    std::free(*vertOut);
    *vertOut = nullptr;
    *vertLengthOut = 0;
  }
  return rc;
}

// The three output pointers are written without a test, so callers must pass real ones. areaLength
// is the size to wipe, not the size of the content: 500 deciphered bytes give 10500. It is set
// whenever a buffer came back, whatever the status.
int TypV2CryptoInterface::decipherVert(const unsigned char* vert, uint64_t length,
                                       const char* keyName, const char* password,
                                       unsigned char** out, uint64_t* outLength,
                                       uint64_t* areaLength) {
  *out = nullptr;
  *outLength = 0;
  *areaLength = 0;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  // A key name from a received layer names a file: it must stay in the folder.
  if (keyName == nullptr || !TolNameIsSafe(keyName)) return TOL_ERR_NAME;
  auto cipher = TolHold(fcreator->newTypTolvenarV2());
  int rc = cipher.InitCreate(fcreator, "", fkeyfolder, "");
  if (rc == TOL_OK) rc = cipher->Low_decrypter(vert, length, keyName, password, out, outLength);
  // The cipher hands back an area of outLength + 10000 bytes.
  if (*out != nullptr) *areaLength = *outLength + 10000;
  return rc;
}

// Hands back the deciphered bytes as they are, that is, the flat TOLV block that
// LoadRedFromUncryptedVertFlat takes as input.
int TypV2CryptoInterface::DeCrypterVertFlatToVert(const unsigned char* vert, uint64_t length,
                                                  const char* keyName, const char* password,
                                                  unsigned char** out, uint64_t* outLength) {
  if (out != nullptr) *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
  if (vert == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (length > kTolMaxMessage) return TOL_ERR_DATA_OVER_1G;
  if (out == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  if (outLength == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  uint64_t area = 0;
  return decipherVert(vert, length, keyName, password, out, outLength, &area);
}

// Unwraps a flat TOLV block whose data fork is the flat RED layer, and hands back the RED tree.
// redOut stays null on every failure.
int TypV2CryptoInterface::LoadRedFromUncryptedVertFlat(const unsigned char* tolv,
                                                       uint64_t length,
                                                       TypV2BlockCell** redOut) {
  if (redOut != nullptr) *redOut = nullptr;
  if (tolv == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (length > kTolMaxMessage) return TOL_ERR_DATA_OVER_1G;
  if (redOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  if (fcreator == nullptr || futils == nullptr) return TOL_ERR_NO_MEMORY;
  auto block = TolHold(fcreator->newTypV2BlockCell());
  int rc = block.InitCreate(fcreator);
  if (rc == TOL_OK) rc = block->LoadFlatData(tolv, length);
  char* xml = nullptr;
  if (rc == TOL_OK) rc = block->GetXMLForkCopy(&xml);
  if (rc == TOL_OK) {
    if (xml == nullptr) {
      rc = TOL_ERR_TAG_NOT_FOUND;
    } else {
      // The lookup only establishes that a SIGN element is there and fits the limit of 16384; the
      // value itself is dropped at the end of this scope. The extra byte leaves room for the
      // terminator.
      std::vector<char> value(kTolSignatureArea + 1, '\0');
      rc = futils->ExtractSmallValueFromXMLLight(xml, "SIGN", 1, value.data(), 0,
                                                 static_cast<long>(kTolSignatureArea));
    }
  }
  std::free(xml);
  if (rc != TOL_OK) return rc;
  // A plain pointer rather than a holder, because on success the tree passes to the caller. Each
  // failure path from here on must therefore release it by hand.
  TypV2BlockCell* red = fcreator->newTypV2BlockCell();
  if (red == nullptr) return TOL_ERR_NO_MEMORY;
  rc = red->InitCreate(fcreator);
  // Reads the data fork in place, without a copy, so the outer block has to stay alive during this
  // load.
  if (rc == TOL_OK) rc = red->LoadFlatData(block->GetDataForkPtr(), block->GetDataForkLen());
  if (rc != TOL_OK) {
    // Kill comes before delete, the same order the caller must follow for a tree it receives.
    red->Kill();
    delete red;
    return rc;
  }
  *redOut = red;
  return rc;
}

// Chains the two steps above: decipher into a temporary buffer, then load the RED tree from it.
int TypV2CryptoInterface::DeCrypterVertFlat(const unsigned char* vert, uint64_t length,
                                            const char* keyName, const char* password,
                                            TypV2BlockCell** redOut) {
  if (redOut != nullptr) *redOut = nullptr;
  if (vert == nullptr) return TOL_ERR_BLOCK_INPUT_ABSENT;
  if (length == 0) return TOL_ERR_EMPTY_INPUT;
  if (length > kTolMaxMessage) return TOL_ERR_DATA_OVER_1G;
  if (redOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  unsigned char* tolv = nullptr;
  uint64_t tolvLength = 0;
  uint64_t area = 0;
  int rc = decipherVert(vert, length, keyName, password, &tolv, &tolvLength, &area);
  if (rc == TOL_OK) rc = LoadRedFromUncryptedVertFlat(tolv, tolvLength, redOut);
  // Runs after success and failure alike, since the buffer holds the message in clear. The size is
  // the whole area, not tolvLength.
  WipeFree(tolv, area);
  return rc;
}
