/*
 * Flat entry points that encrypt a message, decrypt one or extract only its routing, from files or
 * from memory. Each makes a factory and an envelope object, sets the envelope up, takes its input
 * (files go through ReadInput), lets the envelope do the work, and then releases the buffers.
 * Status travels in one rc: after the set-up, later steps are skipped once it is nonzero, while
 * the clean-up still runs. The two routing entries also print tagged results on standard output,
 * and the other text printed depends on verbose being 1.
 */
#include "TolMessageEntry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "TolFiles.h"
#include "TolHolder.h"
#include "TolRandom.h"
#include "TolStatus.h"
#include "TolUtilsEntry.h"
#include "TolVariant.h"
#include "TypV2BlockCell.h"
#include "TypV2CryptoInterface.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

// The folder text must be shorter than this, so 2047 characters are the most accepted.
constexpr size_t kFolderArea = 2048;
constexpr size_t kIdArea = 1040;
// The envelope is handed this area and the signer's without their sizes, so neither may shrink
// without checking what ExtractRoutageOnlyFromHTTPSBlock writes.
constexpr size_t kSenderKeyNameArea = 408;
constexpr size_t kSignerNameArea = 400;
constexpr size_t kKeyNameArea = 80;

// Buffers that held a message or its routing are overwritten with random
// bytes before they go.
void ScrubFree(void* area, uint64_t length) {
  // Null is accepted so that the clean-up at the end of an entry can run whether or not the buffer
  // was ever made.
  if (area == nullptr) return;
  TolRandomBytes(static_cast<unsigned char*>(area), static_cast<size_t>(length));
  std::free(area);
}

void ScrubFreeText(char* text) {
  // The length is taken up to the terminating zero, so the text must have one, and it must come
  // from the malloc family.
  if (text != nullptr) ScrubFree(text, std::strlen(text));
}

// Whole file into a new zero-filled area of length + extra bytes.
int ReadInput(TypV2InstanceCreator* factory, const char* name, uint64_t extra, int64_t verbose,
              unsigned char** out, uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  // A factory that made nothing needs no test here: InitCreate on the empty holder returns
  // TOL_ERR_NO_MEMORY. The holder also kills and deletes the object on every return.
  auto file = TolHold(factory->newTypV2FileRef());
  int rc = file.InitCreate();
  if (rc == TOL_OK) rc = file->SetFileName(name);
  if (rc == TOL_OK) rc = file->OpenDF(0);
  // Up to here nothing is open or allocated, so a plain return is enough. From here on a failure
  // must stay in rc, so that CloseDF and the scrubbing below are reached.
  if (rc != TOL_OK) return rc;
  uint64_t length = 0;
  rc = file->GetLength(&length);
  unsigned char* area = nullptr;
  if (rc == TOL_OK) {
    // The added bytes stay zero, so the content can be used as a C string. A file of 10 bytes with
    // extra 1 gets 12 bytes, the last two zero. An empty file still gets an area of at least one
    // byte.
    area = static_cast<unsigned char*>(std::calloc(1, length + extra + 1));
    if (area == nullptr) rc = TOL_ERR_NO_MEMORY;
  }
  if (rc == TOL_OK) rc = file->SetFilePos(0);
  // An empty file is not an error: the read is skipped and the caller gets a non-null area with
  // length 0.
  if (rc == TOL_OK && length != 0) rc = file->Read(area, length);
  if (rc == TOL_OK && verbose == 1) std::printf("inptextlen==%d\n", static_cast<int>(length));
  const int closed = file->CloseDF();
  // A failed close counts only when all before it went well, so the first error is the one
  // reported.
  if (rc == TOL_OK) rc = closed;
  if (rc != TOL_OK) {
    // The outputs are still null and 0 at this point, so a caller can run its own clean-up after a
    // failure.
    ScrubFree(area, length + extra);
    return rc;
  }
  *out = area;
  *outLength = length;
  return TOL_OK;
}

// Replaces the output with the bytes by the library's one rule
// (TolReplacingFile): nothing partial remains on failure. Only the output's
// name is held to the file names' limit.
int WriteOutput(const char* name, const unsigned char* bytes, uint64_t length) {
  // The limit is 255 characters; it is checked before the existing output is touched.
  if (name == nullptr || std::strlen(name) >= 256) return TOL_ERR_FILE_NAME;
  // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the length.
  if (length > SIZE_MAX) return TOL_ERR_NO_MEMORY;
  return TolReplaceFile(name, std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)),
                        false);
}

// The envelope and the factory of one entry; -99 when either cannot be had.
struct EntryObjects {
  // Declared before the envelope so that it is destroyed after it: the envelope is set up with
  // this factory and its Kill runs while the factory still exists.
  std::unique_ptr<TolEntryFactory> factory = TolNewFactory<TolEntryFactory>();
  TolHolder<TypV2CryptoInterface> envelope{new (std::nothrow) TypV2CryptoInterface()};
  // Tells only that both objects were made. The envelope still needs InitCreate, and each entry
  // picks its own status for a false result; Tol2CrypterMem returns TOL_ERR_NO_MEMORY.
  bool ok() const { return factory && envelope; }
};

// The first "C" value of a routing XML (at most 79 characters), or "".
std::string KeyNameOf(TypV2Utils* utils, const char* routing) {
  // Zero-filled, and one byte more than the limit passed below, so the name ends with a zero even
  // at 79 characters.
  char keyName[kKeyNameArea] = {};
  if (routing == nullptr ||
      utils->ExtractSmallValueFromXMLLight(routing, "C", 1, keyName, 0, kKeyNameArea - 1) != 0) {
    // A missing or unreadable name is not an error here: the decryption entries go on with an
    // empty key name.
    return "";
  }
  return keyName;
}

}  // namespace

int64_t Tol2ExtractRoutageOnlyFromHTTPSBlock(const char* messageFile, const char* /*unused*/,
                                             const char* folder, int64_t resultFlag,
                                             int64_t verbose) {
  EntryObjects objects;
  if (!objects.ok()) return TOL_ERR_FILE_NAME;
  // A null folder counts as an empty one in this entry, which also makes the strlen below
  // possible.
  const char* folderText = folder != nullptr ? folder : "";
  if (std::strlen(folderText) >= kFolderArea) return TOL_ERR_VALUE_TOO_LONG;
  int rc = objects.envelope.InitCreate(objects.factory.get(), folderText, folderText);
  if (rc != TOL_OK) return rc;

  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  // A read failure does not return: the error code is still printed below. The returns above print
  // nothing.
  rc = ReadInput(objects.factory.get(), messageFile, 0, verbose, &bytes, &length);
  char* routing = nullptr;
  char* signature = nullptr;
  char senderKeyName[kSenderKeyNameArea] = {};
  char signerName[kSignerNameArea] = {};
  if (rc == TOL_OK) {
    rc = objects.envelope->ExtractRoutageOnlyFromHTTPSBlock(bytes, length, &routing, senderKeyName,
                                                            signerName, &signature);
  }
  if (verbose == 1) std::printf("ExtractRoutageOnlyFromHTTPSBlock : %d\n", rc);
  std::printf("<ERRCODE>%d</ERRCODE>", rc);
  if (rc == TOL_OK) {
    if (verbose == 1) {
      std::printf("xmloutput : %s\n", routing != nullptr ? routing : "");
      std::printf("usernamekeyfilechiffrement : %s\n", senderKeyName);
      std::printf("foundsignname : %s\n", signerName);
    }
    if (resultFlag != 0) {
      std::printf("<RESULT>%s</RESULT>", routing != nullptr ? routing : "");
    }
  } else if (verbose == 1 && signature != nullptr) {
    std::printf("signatureblanc : %s\n", signature);
  }
  // Printed whatever the status, since the envelope may have set the signature although the
  // extraction failed; RESULT appears only on success with a nonzero resultFlag.
  if (signature != nullptr) std::printf("<SIGNATUREBLANC>%s</SIGNATUREBLANC>", signature);
  std::fflush(stdout);
  ScrubFree(bytes, length);
  ScrubFreeText(routing);
  std::free(signature);
  return rc;
}

namespace {

// The Gris routing entry; routingOut (may be null) receives the routing XML
// on status 0, otherwise it is wiped and released.
int64_t ExtractGrisRouting(const char* grisFile, char** routingOut, int64_t resultFlag,
                           int64_t verbose) {
  // Cleared before anything can fail, so the caller never finds an old pointer after an error.
  if (routingOut != nullptr) *routingOut = nullptr;
  EntryObjects objects;
  if (!objects.ok()) return TOL_ERR_FILE_NAME;
  int rc = objects.envelope.InitCreate(objects.factory.get(), "", "");
  if (rc != TOL_OK) return rc;
  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  rc = ReadInput(objects.factory.get(), grisFile, 0, verbose, &bytes, &length);
  char* routing = nullptr;
  if (rc == TOL_OK) rc = objects.envelope->ExtractRoutageOnlyFromGrisBlock(bytes, length, &routing);
  if (verbose == 1) std::printf("ExtractRoutageOnlyFromGrisBlock : %d\n", rc);
  std::printf("<ERRCODE>%d</ERRCODE>", rc);
  if (rc == TOL_OK) {
    if (verbose == 1) std::printf("xmloutput : %s\n", routing != nullptr ? routing : "");
    if (resultFlag != 0) std::printf("<RESULT>%s</RESULT>", routing != nullptr ? routing : "");
  }
  std::fflush(stdout);
  // On success the routing passes to the caller, who must release it with free. In the other cases
  // it is still owned here and is wiped.
  if (rc == TOL_OK && routingOut != nullptr) {
    *routingOut = routing;
  } else {
    ScrubFreeText(routing);
  }
  ScrubFree(bytes, length);
  return rc;
}

}  // namespace

#if defined(TOL_VARIANT_AESPUB)
// This variant has no routingOut, so the routing can only be had from the printed RESULT. A caller
// must be built with the same TOL_VARIANT_AESPUB setting, as the argument lists differ.
int64_t Tol2ExtractRoutageOnlyFromGrisBlock(const char* grisFile, const char* /*unused*/,
                                            int64_t resultFlag, int64_t verbose) {
  return ExtractGrisRouting(grisFile, nullptr, resultFlag, verbose);
}
#else
int64_t Tol2ExtractRoutageOnlyFromGrisBlock(const char* grisFile, const char* /*unused*/,
                                            char** routingOut, int64_t resultFlag,
                                            int64_t verbose) {
  return ExtractGrisRouting(grisFile, routingOut, resultFlag, verbose);
}
#endif

// Decrypts in two steps: ExtractVertFromGrisBlock yields the routing and the vert bytes, then the
// key name found in the routing goes with those bytes to DeCrypterVertFlat. The password is passed
// on as given, while Tol2DecrypterGrisMem first runs it through BuildHexPassword. The block left
// in redOut belongs to the caller.
int64_t Tol2DecrypterfileGris(const char* grisFile, const char* folder, const char* password,
                              TypV2BlockCell** redOut) {
  if (redOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  *redOut = nullptr;
  auto factory = TolNewFactory<TolEntryFactory>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(factory->newTypV2Utils());
  // The empty holder is tested first, so a factory that made nothing gives the same status as a
  // failed set-up.
  if (!utils || utils.InitCreate() != TOL_OK) return TOL_ERR_FILE_NAME;
  TolHolder<TypV2CryptoInterface> envelope(new (std::nothrow) TypV2CryptoInterface());
  if (!envelope) return TOL_ERR_FILE_NAME;
  int rc = envelope.InitCreate(factory.get(), folder, folder);
  if (rc != TOL_OK) return rc;

  unsigned char* bytes = nullptr;
  uint64_t length = 0;
  rc = ReadInput(factory.get(), grisFile, 0, 0, &bytes, &length);
  char* routing = nullptr;
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  if (rc == TOL_OK) rc = envelope->ExtractVertFromGrisBlock(bytes, length, &routing, &vert, &vertLength);
  if (rc == TOL_OK) {
    // The name must be taken before the routing is wiped below; it is a copy and does not point
    // into the routing.
    const std::string keyName = KeyNameOf(utils.get(), routing);
    rc = envelope->DeCrypterVertFlat(vert, vertLength, keyName.c_str(), password, redOut);
  }
  std::free(vert);
  ScrubFreeText(routing);
  ScrubFree(bytes, length);
  return rc;
}

int64_t Tol2Crypterfile(const char* textFile, const char* pjList, const char* user,
                        const char* sender, const char* password, const char* keyPassword,
                        const char* folder, const char* to, const char* cc, const char* bcc,
                        const char* replyTo, const char* subject, const char* date,
                        const char* readyDest, const char* outputFile, char* messageIdOut,
                        int64_t verbose) {
  if (messageIdOut != nullptr) messageIdOut[0] = '\0';
  EntryObjects objects;
  if (!objects.ok()) return TOL_ERR_FILE_NAME;
  int rc = objects.envelope.InitCreate(objects.factory.get(), folder, folder);
  if (rc != TOL_OK) return rc;

  unsigned char* text = nullptr;
  uint64_t textLength = 0;
  // Without a file name the text stays null and the envelope is called without one.
  if (textFile != nullptr && textFile[0] != '\0') {
    // A named text that cannot be read is an error, not a message without text.
    rc = ReadInput(objects.factory.get(), textFile, 1, verbose, &text, &textLength);
    // ReadInput has released its area on failure, so nothing is left to free here.
    if (rc != TOL_OK) return rc;
  }
  if (verbose == 1) {
    std::printf("username==%s\n", user != nullptr ? user : "");
    std::printf("usernamesign==%s\n", sender != nullptr ? sender : "");
    std::printf("inputpjfiles==%s\n", pjList != nullptr ? pjList : "");
  }
  unsigned char* message = nullptr;
  uint64_t messageLength = 0;
  // Zero-filled, so strlen below finds an end even if the envelope writes no identifier.
  std::vector<char> id(kIdArea, '\0');
  rc = objects.envelope->CrypterSigner(user, password, sender, keyPassword, to, cc, bcc, replyTo,
                                       subject, date, readyDest,
                                       reinterpret_cast<const char*>(text), pjList, nullptr,
                                       &message, &messageLength, id.data());
  if (verbose == 1) std::printf("CrypterSigner==%d\n", rc);
  if (rc == TOL_OK) {
    if (verbose == 1) {
      std::printf("messageid==%s\n", id.data());
      std::printf("outputlen==%d\n", static_cast<int>(messageLength));
      std::printf("outputfile==%s\n", outputFile != nullptr ? outputFile : "");
    }
    // The caller's area gives no size and must take the identifier with its zero. The copy comes
    // before the output is written, so the identifier is there even when WriteOutput fails.
    if (messageIdOut != nullptr) std::memcpy(messageIdOut, id.data(), std::strlen(id.data()) + 1);
    rc = WriteOutput(outputFile, message, messageLength);
  }
  std::fflush(stdout);
  // Covers the extra zero byte asked of ReadInput as well: for a text of 10 bytes, 11 of the 12
  // allocated are overwritten. Without a text the pointer is null and nothing happens.
  ScrubFree(text, textLength + 1);
  std::free(message);
  return rc;
}

int64_t Tol2CrypterMem(const char* text, const char* pjList, const char* user,
                       const char* sender, const char* password, const char* keyPassword,
                       const char* folder, const char* to, const char* cc, const char* bcc,
                       const char* replyTo, const char* subject, const char* date,
                       unsigned char** messageOut, uint64_t* messageLengthOut,
                       char* messageIdOut, int64_t verbose) {
  // The outputs are cleared before the arguments are checked, so they are defined after a refusal
  // too.
  if (messageIdOut != nullptr) messageIdOut[0] = '\0';
  if (messageOut != nullptr) *messageOut = nullptr;
  if (messageLengthOut != nullptr) *messageLengthOut = 0;
  int rc = TOL_OK;
  // The order of the tests decides which status a caller with several faults gets, and each strlen
  // relies on the null test before it.
  if (text == nullptr || pjList == nullptr || user == nullptr || sender == nullptr ||
      password == nullptr) {
    rc = TOL_ERR_INPUT_ABSENT;
  } else if (std::strlen(password) > 64) {
    rc = TOL_ERR_PASSWORD;
  } else if (keyPassword == nullptr || std::strlen(keyPassword) > 64 || folder == nullptr) {
    // A key password over 64 characters gives the same status as an absent one, unlike the message
    // password above.
    rc = TOL_ERR_INPUT_ABSENT;
  } else if (to == nullptr || cc == nullptr || bcc == nullptr || replyTo == nullptr) {
    rc = TOL_ERR_ADDRESSES_ABSENT;
  } else if (subject == nullptr) {
    rc = TOL_ERR_SUBJECT_ABSENT;
  } else if (date == nullptr) {
    rc = TOL_ERR_ENTRY_DATE_ABSENT;
  } else if (messageOut == nullptr) {
    rc = TOL_ERR_NO_BUFFER_PLACE;
  } else if (messageLengthOut == nullptr) {
    rc = TOL_ERR_NO_LENGTH_PLACE;
  } else if (messageIdOut == nullptr) {
    rc = TOL_ERR_MESSAGE_ID_PLACE;
  }
  if (rc != TOL_OK) return rc;

  EntryObjects objects;
  if (!objects.ok()) return TOL_ERR_NO_MEMORY;
  rc = objects.envelope.InitCreate(objects.factory.get(), folder, folder);
  if (rc != TOL_OK) return rc;
  // Room for 64 characters and the terminating zero.
  char keyText[65] = {};
  if (BuildHexPassword(password, keyText) != TOL_OK) keyText[0] = '\0';
  if (verbose == 1) {
    std::printf("username==%s\n", user);
    std::printf("usernamesign==%s\n", sender);
    std::printf("inputpjfiles==%s\n", pjList);
  }
  std::vector<char> id(kIdArea, '\0');
  // The message goes straight into the caller's pointers, with no copy made here; on success the
  // caller owns it.
  rc = objects.envelope->CrypterSigner(user, keyText, sender, keyPassword, to, cc, bcc, replyTo,
                                       subject, date, "", text, pjList, nullptr, messageOut,
                                       messageLengthOut, id.data());
  if (verbose == 1) std::printf("CrypterSigner==%d\n", rc);
  if (rc == TOL_OK) {
    if (verbose == 1) std::printf("messageid==%s\n", id.data());
    std::memcpy(messageIdOut, id.data(), std::strlen(id.data()) + 1);
  }
  std::fflush(stdout);
  // The text is derived from the password, so it is overwritten once the envelope is done with it.
  // No return may be put between its making and this line.
  TolRandomBytes(reinterpret_cast<unsigned char*>(keyText), sizeof keyText);
  return rc;
}

int64_t Tol2DecrypterGrisMem(const unsigned char* gris, uint64_t grisLength, const char* folder,
                             const char* password, char** xmlOut) {
  // Done ahead of the checks so that a refused call leaves null; the missing output place itself
  // is reported only after the inputs.
  if (xmlOut != nullptr) *xmlOut = nullptr;
  if (gris == nullptr || folder == nullptr || password == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (xmlOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  auto factory = TolNewFactory<TolEntryFactory>();
  if (!factory) return TOL_ERR_NO_MEMORY;
  auto utils = TolHold(factory->newTypV2Utils());
  TolHolder<TypV2CryptoInterface> envelope(new (std::nothrow) TypV2CryptoInterface());
  if (!utils || !envelope) return TOL_ERR_NO_MEMORY;
  int rc = utils.InitCreate();
  if (rc == TOL_OK) rc = envelope.InitCreate(factory.get(), folder, folder);
  // The holders clean up on this return, even when only the utils object was set up.
  if (rc != TOL_OK) return rc;

  char* routing = nullptr;
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  rc = envelope->ExtractVertFromGrisBlock(gris, grisLength, &routing, &vert, &vertLength);
  std::string keyName;
  if (rc == TOL_OK) keyName = KeyNameOf(utils.get(), routing);
  char keyText[65] = {};
  if (BuildHexPassword(password, keyText) != TOL_OK) keyText[0] = '\0';
  TypV2BlockCell* red = nullptr;
  if (rc == TOL_OK) rc = envelope->DeCrypterVertFlat(vert, vertLength, keyName.c_str(), keyText, &red);
  // Overwritten right after its last use, on success and on failure alike, because the steps above
  // skip by rc and do not return.
  TolRandomBytes(reinterpret_cast<unsigned char*>(keyText), sizeof keyText);
  ScrubFreeText(routing);
  if (rc == TOL_OK) {
    // The room is an allowance taken from the encrypted length: 1000 bytes give 6096, and a length
    // of 0 still gives 4096. The capacity goes to the export along with the position.
    const uint64_t capacity = 2 * vertLength + 4096;
    char* area = static_cast<char*>(std::calloc(1, capacity));
    if (area == nullptr) {
      rc = TOL_ERR_NO_MEMORY;
    } else {
      uint64_t position = 0;
      // The area is handed to the caller whatever this returns, so xmlOut must be freed on a
      // nonzero status too, if it is not null.
      rc = red->ExportBlockAsXML(area, &position, capacity, 1);
      *xmlOut = area;
    }
  }
  std::free(vert);
  // Tested apart from rc, so a block is released after a failed export as well. Kill has to come
  // before delete, and both after the export that reads the block.
  if (red != nullptr) {
    red->Kill();
    delete red;
  }
  return rc;
}
