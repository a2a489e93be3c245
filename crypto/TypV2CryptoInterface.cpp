// Envelope set-up, routing XML, message identifiers and the builders.
// Compiled once per program (TolVariant.h): the identifier's letter, the
// attachment name cleaning and the signature modes differ between them.
#include "TypV2CryptoInterface.h"

#include <mbedtls/platform_util.h>
#include <mbedtls/sha1.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "TolBase64.h"
#include "TolClock.h"
#include "TolHolder.h"
#include "TolMbedCompat.h"
#include "TolRandom.h"
#include "TolSecure.h"
#include "TolStatus.h"
#include "TolVariant.h"
#include "TypKeyUtils.h"
#include "TypTolV2Signature.h"
#include "TypTolvenarV2.h"
#include "TypV2BlockCell.h"
#include "TypV2FileRef.h"
#include "TypV2InstanceCreator.h"
#include "TypV2Utils.h"

namespace {

#if defined(TOL_VARIANT_SIGN)
// Put straight before the sender by TypV2CryptoInterface::GetIDMessage: sender "bob" in session 7
// gives an identifier starting "Mbob[7].". The Unix form does not use it.
constexpr const char* kIdPrefix = "M";
#elif defined(TOL_VARIANT_AESPUB)
constexpr const char* kIdPrefix = "";
#else
constexpr const char* kIdPrefix = "T";
#endif

#if defined(TOL_VARIANT_SIGN) || defined(TOL_VARIANT_AESPUB)
// Read by GetDF: when false, the file name goes into the XML as the file object gives it.
constexpr bool kCleanAttachmentNames = false;
// Read by GetRouge: when true, the caller's mode is replaced by 1 and its record array is ignored.
constexpr bool kFixedSignatureMode = true;
#else
constexpr bool kCleanAttachmentNames = true;
constexpr bool kFixedSignatureMode = false;
#endif

#if defined(TOL_VARIANT_AESPUB)
// When false, Low_GetBasicServiceXML disregards readyDest, so a sender is required and the
// recipient elements are built from the address lists.
constexpr bool kReadyDestination = false;
#else
constexpr bool kReadyDestination = true;
#endif

std::string Base64(const unsigned char* data, size_t length) {
  std::string out(TolBase64EncodedLength(length), '\0');
  if (length != 0) TolBase64Encode(data, length, out.data());
  return out;
}

// A new malloc'ed copy of the text with its NUL; null when memory fails.
char* MallocText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The area is cleared before it is released, as free leaves the old bytes in the heap. The length
// must not exceed what was allocated.
void WipeFree(void* area, uint64_t length) {
  if (area == nullptr) return;
  mbedtls_platform_zeroize(area, static_cast<size_t>(length));
  std::free(area);
}

// The length is measured up to the first NUL, so this suits text and not binary buffers.
void WipeFreeText(char* text) {
  if (text != nullptr) WipeFree(text, std::strlen(text));
}

// A non-negative identifier number from the secure source.

// SIGN element of data in mode through the signer, refused with -72 when it
// does not fit an area of `area` bytes with its NUL.
int SignElement(TypTolV2Signature* signer, const unsigned char* data, uint64_t length,
                int64_t mode, size_t area, std::string* element) {
  element->clear();
  // The signer takes a 32-bit length; a longer input is refused here because the cast below would
  // silently sign a part of it.
  if (length > UINT32_MAX) return TOL_ERR_TOO_LARGE;
  // Stands in for null data, so that the signer gets a valid pointer even when there is nothing to
  // sign.
  static const unsigned char empty = 0;
  std::vector<char> work(kTolSignatureArea + TOL_SIGN_ELEMENT_MAX, '\0');
  const int rc = signer->GetSignatureXMLLight(data != nullptr ? data : &empty,
                                              static_cast<uint32_t>(length), work.data(), mode);
  if (rc != TOL_OK) return rc;
  // A NUL in the last place bounds the assign below to the work area.
  work.back() = '\0';
  element->assign(work.data());
  // Equality is refused too, since the NUL needs a place: an area of 10 takes an element of at
  // most 9 characters.
  if (element->size() >= area) return TOL_ERR_SIGNATURE_TOO_LONG;
  return TOL_OK;
}

}  // namespace

int TypV2CryptoInterface::InitCreate(TypV2InstanceCreator* creator, const char* keyFolder,
                                     const char* certFolder) {
  // The members get defined values before the first return, so Kill can be called after an
  // InitCreate that failed at any step.
  fcreator = creator;
  fsessionid = TolRandomNumber();
  futils = nullptr;
  flastmessageid[0] = '\0';
  fkeyfolder[0] = '\0';
  fcertfolder[0] = '\0';
  if (creator == nullptr) return TOL_ERR_TAG_NOT_FOUND;
  const char* key = keyFolder != nullptr ? keyFolder : "";
  // A null folder counts as an empty one. Exactly kTolFolderMax characters are accepted, and the
  // copy adds the NUL to that.
  if (std::strlen(key) > kTolFolderMax) return TOL_ERR_VALUE_TOO_LONG;
  std::memcpy(fkeyfolder, key, std::strlen(key) + 1);
  const char* cert = certFolder != nullptr ? certFolder : "";
  if (std::strlen(cert) > kTolFolderMax) return TOL_ERR_VALUE_TOO_LONG;
  std::memcpy(fcertfolder, cert, std::strlen(cert) + 1);
  // The object is stored before its own InitCreate runs, so if that fails it is still Kill that
  // releases it.
  futils = creator->newTypV2Utils();
  if (futils == nullptr) return TOL_ERR_NO_MEMORY;
  return futils->InitCreate();
}

int TypV2CryptoInterface::Kill() {
  // Clearing the pointer makes a second Kill harmless. The creator is left alone here, as this
  // object did not make it.
  if (futils != nullptr) {
    futils->Kill();
    delete futils;
    futils = nullptr;
  }
  return TOL_OK;
}

TypV2InstanceCreator* TypV2CryptoInterface::GetV2InstanceCreator() { return nullptr; }

void TypV2CryptoInterface::GetLastMessageID(char* out) {
  if (out == nullptr) return;
  // The copy is bounded to the identifier area less one, so out needs kTolMessageIdArea bytes at
  // most.
  const size_t length = strnlen(flastmessageid, kTolMessageIdArea - 1);
  std::memcpy(out, flastmessageid, length);
  out[length] = '\0';
}

// The number shows up between the brackets of identifiers made by
// TypV2CryptoInterface::GetIDMessage from now on; one already made keeps the old number.
void TypV2CryptoInterface::SetSessionID(int64_t sessionId) { fsessionid = sessionId; }

// GetDF and SIGNpjAndGetXml refuse an attachment longer than this; one of exactly this length
// passes.
uint64_t TypV2CryptoInterface::GetTailleMaxPJ() { return kTolMaxPJ; }
uint64_t TypV2CryptoInterface::GetTailleMaxDest() { return kTolMaxDest; }

// The identifier is built from the sender, the session number, the time and a random number; the
// recipients and the subject play no part. out must hold kTolMessageIdArea bytes, and a longer
// result is cut to fit.
void TypV2CryptoInterface::GetIDMessage(char* out, const char* sender, const char*, const char*,
                                        const char*, const char*) {
  if (out == nullptr) return;
  out[0] = '\0';
  // Day of the year, seconds since local midnight and a number from the
  // secure generator (the time stamp of the key utilities).
  const std::tm t = TolLocalTime();
  char stamp[64];
  // tm_yday counts from 0, so 10 January at 01:02:03 gives "9.3723." followed by the random
  // number, 3723 being 3600 + 120 + 3.
  std::snprintf(stamp, sizeof stamp, "%d.%d.%ld", t.tm_yday,
                t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, TolRandomNumber());
  std::snprintf(out, kTolMessageIdArea, "%s%s[%ld].%s", kIdPrefix,
                sender != nullptr ? sender : "", static_cast<long>(fsessionid), stamp);
}

void TypV2CryptoInterfaceUnix::GetIDMessage(char* out, const char* sender, const char* to,
                                            const char* cc, const char* bcc,
                                            const char* subject) {
  if (out == nullptr) return;
  out[0] = '\0';
  mbedtls_sha1_context sha;
  mbedtls_sha1_init(&sha);
  TolSha1Starts(&sha);
  // The parts are hashed in this order and a null one is skipped. The seconds follow them, so the
  // same message sent in another second gets a different digest.
  for (const char* part : {sender, to, cc, bcc, subject}) {
    if (part != nullptr) {
      TolSha1Update(&sha, reinterpret_cast<const unsigned char*>(part),
                              std::strlen(part));
    }
  }
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  char seconds[32];
  // The seconds are reduced to 32 bits before printing, so the hashed digits are those of an
  // unsigned 32-bit number.
  std::snprintf(seconds, sizeof seconds, "%lu",
                static_cast<unsigned long>(static_cast<uint32_t>(now.tv_sec)));
  TolSha1Update(&sha, reinterpret_cast<const unsigned char*>(seconds),
                          std::strlen(seconds));
  unsigned char digest[20];
  TolSha1Finish(&sha, digest);
  mbedtls_sha1_free(&sha);
  TypV2Utils utils;
  // The 20 digest bytes fill the first 40 characters of out.
  utils.Hexadecimalise(digest, sizeof digest, out);
  // The nanoseconds start right behind the 40 digits, and their NUL ends the whole string. They
  // have at most 9 digits, so the identifier is at most 49 characters long.
  std::snprintf(out + 40, kTolMessageIdArea - 40, "%lu", static_cast<unsigned long>(now.tv_nsec));
}

// Builds the routing element in a new malloc'ed text that the caller frees. Mode 0 writes the to
// and cc lists in elements of their own and leaves bcc out; any other mode merges the three lists
// in one element. On every error after the first test *out stays null.
int TypV2CryptoInterface::Low_GetBasicServiceXML(char** out, const char* user, const char* sender,
                                                 const char* to, const char* cc,
                                                 const char* bcc, const char* replyTo,
                                                 const char* subject, const char* date,
                                                 const char* identifier, int32_t mode,
                                                 const char* readyDest) {
  if (out == nullptr) return TOL_ERR_NO_XML_PLACE;
  *out = nullptr;
  // The lengths are added up, so lists that are all null or empty are refused together. A bcc
  // alone is enough to pass, even in mode 0 where it is not written, and the test applies even
  // when readyDest supplies the recipients.
  size_t recipients = 0;
  for (const char* r : {to, cc, bcc}) {
    if (r != nullptr) recipients += std::strlen(r);
  }
  if (recipients == 0) return TOL_ERR_NO_RECIPIENT;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  auto keyUtils = TolHold(fcreator->newTypKeyUtils());
  int rc = keyUtils.InitCreate(fcreator);
  if (rc != TOL_OK) return rc;

  // A ready list replaces both the F element and the recipient elements, which is why the sender
  // may then be null.
  const bool ready = kReadyDestination && readyDest != nullptr && readyDest[0] != '\0';
  if (user == nullptr) return TOL_ERR_NAME;
  if (!ready && sender == nullptr) return TOL_ERR_SENDER;
  if (subject == nullptr) return TOL_ERR_SUBJECT_ABSENT;
  if (date == nullptr) return TOL_ERR_DATE_ABSENT;
  char year[8] = {};
  keyUtils->GetYearTolvenarKey(year);
  // The key name is built in an area of 48 characters.
  const std::string keyName = std::string(user) + "." + year;
  // One of the 48 places is for the NUL, so the name may have 47 characters: with a four-digit
  // year that leaves 42 for the user.
  if (keyName.size() >= 48) return TOL_ERR_NAME;

  std::string xml = "<M><C>" + keyName + "</C>";
  if (!ready) xml += std::string("<F>") + sender + "</F>";
  // Replies go to the sender when no other address is given. Both can be null when a ready list is
  // used, and the R element is then empty.
  const char* reply = replyTo != nullptr ? replyTo : sender;
  xml += std::string("<R>") + (reply != nullptr ? reply : "") + "</R>";
  xml += std::string("<I>") + (identifier != nullptr ? identifier : "") + "</I>";
  xml += std::string("<TE>") + date + "</TE>";
  if (ready) {
    // Inserted as it stands, so it must already consist of complete recipient elements.
    xml += readyDest;
  } else if (mode == 0) {
    xml += std::string("<D>") + (to != nullptr ? to : "") + "</D>";
    xml += std::string("<CC>") + (cc != nullptr ? cc : "") + "</CC>";
  } else {
    std::string all;
    for (const char* r : {to, cc, bcc}) {
      // Skipping empty lists avoids stray commas: "a", "" and "b" become "a,b".
      if (r == nullptr || r[0] == '\0') continue;
      if (!all.empty()) all += ",";
      all += r;
    }
    xml += "<D>" + all + "</D>";
  }
  // The subject is free text, so it is Base64-encoded to keep its characters apart from the tags
  // around it.
  xml += "<S>" + Base64(reinterpret_cast<const unsigned char*>(subject), std::strlen(subject)) +
         "</S></M>";
  *out = MallocText(xml);
  return *out != nullptr ? TOL_OK : TOL_ERR_NO_MEMORY;
}

int TypV2CryptoInterface::GetServiceXMLRoutage(char** out, const char* user, const char* sender,
                                               const char* to, const char* cc, const char* bcc,
                                               const char* replyTo, const char* subject,
                                               const char* date, const char* readyDest) {
  // The new identifier is kept in flastmessageid, where GetBasicServiceXML and GetLastMessageID
  // find it. This method therefore has to run first for a message, and running it again before the
  // outer envelope is built would give the two routings different identifiers.
  GetIDMessage(flastmessageid, sender, to, cc, bcc, subject);
  return Low_GetBasicServiceXML(out, user, sender, to, cc, bcc, replyTo, subject, date,
                                flastmessageid, 0, readyDest);
}

int TypV2CryptoInterface::GetBasicServiceXML(char** out, const char* user, const char* sender,
                                             const char* to, const char* cc, const char* bcc,
                                             const char* replyTo, const char* subject,
                                             const char* date) {
  // Reuses the identifier of the last GetServiceXMLRoutage call instead of making one. Mode 1
  // merges the recipients, bcc included, in one D element.
  return Low_GetBasicServiceXML(out, user, sender, to, cc, bcc, replyTo, subject, date,
                                flastmessageid, 1, "");
}

int TypV2CryptoInterface::flatBlock(const char* name, const char* xml, const unsigned char* data,
                                    uint64_t dataLength, unsigned char** out,
                                    uint64_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;
  // A single block without siblings or sub-blocks, so the result is one record and its trailer:
  // 100 XML bytes and 1000 data bytes give 24 + 100 + 1000 + 64 = 1188 bytes. SetData limits the
  // name to 4 characters.
  auto block = TolHold(fcreator->newTypV2BlockCell());
  int rc = block.InitCreate(fcreator);
  if (rc == TOL_OK) rc = block->SetData(name, xml, data, dataLength);
  if (rc == TOL_OK) rc = block->GetFlatData(out, outLength, nullptr);
  return rc;
}

int TypV2CryptoInterface::CrypterSigner(const char* user, const char* password,
                                        const char* sender, const char* keyPassword,
                                        const char* to, const char* cc, const char* bcc,
                                        const char* replyTo, const char* subject,
                                        const char* date, const char* readyDest,
                                        const char* text, const char* pjFileList,
                                        TypV2BlockPJ* /*records*/, unsigned char** messageOut,
                                        uint64_t* messageLengthOut, char* messageIdOut) {
  int rc = TOL_OK;
  // These four tests form a chain that reports its first failure, while each later test overwrites
  // rc. With several faults the last one found wins: a null user together with a null date returns
  // the date error.
  if (user == nullptr || user[0] == '\0' || std::strlen(user) > 40) {
    rc = TOL_ERR_NAME;
  } else if (password == nullptr || std::strlen(password) != 64) {
    // The password must have exactly 64 characters.
    rc = TOL_ERR_PASSWORD;
  } else if (sender == nullptr || sender[0] == '\0' || std::strlen(sender) > 40) {
    rc = TOL_ERR_SENDER;
  } else if (keyPassword == nullptr || keyPassword[0] == '\0') {
    rc = TOL_ERR_KEY_PASSWORD_ABSENT;
  }
  if (subject == nullptr) rc = TOL_ERR_SUBJECT_ABSENT;
  // One of the two is enough. An empty text counts as present, since the test is on the pointer.
  if (text == nullptr && pjFileList == nullptr) rc = TOL_ERR_NOTHING_TO_SEND;
  if (messageOut == nullptr) rc = TOL_ERR_OUTPUT_ABSENT;
  if (messageLengthOut == nullptr) rc = TOL_ERR_OUTPUT_ABSENT;
  if (messageIdOut == nullptr) rc = TOL_ERR_OUTPUT_ABSENT;
  if (date == nullptr) rc = TOL_ERR_DATE_ABSENT;
  if (to == nullptr && cc == nullptr && bcc == nullptr) rc = TOL_ERR_NO_RECIPIENT;
  size_t recipients = 0;
  for (const char* r : {to, cc, bcc}) {
    if (r != nullptr) recipients += std::strlen(r);
  }
  if (recipients == 0) rc = TOL_ERR_NO_RECIPIENT;
  // Up to here the outputs have not been touched, because any of the three pointers may be null.
  if (rc != TOL_OK) return rc;

  *messageOut = nullptr;
  *messageLengthOut = 0;
  messageIdOut[0] = '\0';
  if (fcreator == nullptr) return TOL_ERR_TAG_NOT_FOUND;

  // This one signer serves the inner signatures in GetRouge and the outer one in GetPourHTTPS. It
  // works with the sender's name and key password, while GetVert encrypts with the user's name and
  // password.
  auto signer = TolHold(fcreator->newTypTolV2Signature());
  rc = signer.InitCreate(fcreator, sender, fcertfolder, keyPassword);
  unsigned char* red = nullptr;
  uint64_t redLength = 0;
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  unsigned char* gris = nullptr;
  uint64_t grisLength = 0;
  std::vector<char> signature(kTolSignatureArea, '\0');
  // The message is built from the inside out, each step taking the previous result: red is the
  // signed tree in clear, vert its encrypted form, gris adds readable routing, and the last step
  // signs gris. After a failure the later steps are skipped and the cleanup below still runs.
  if (rc == TOL_OK) {
    rc = GetRouge(signer.get(), user, password, sender, keyPassword, to, cc, bcc, replyTo,
                  subject, date, readyDest, text, pjFileList, nullptr, &red, &redLength,
                  signature.data(), 1);
  }
  if (rc == TOL_OK) rc = GetVert(user, password, signature.data(), red, redLength, &vert, &vertLength);
  if (rc == TOL_OK) {
    rc = GetGris(user, sender, to, cc, bcc, replyTo, subject, date, vert, vertLength, &gris,
                 &grisLength);
  }
  if (rc == TOL_OK) rc = GetPourHTTPS(signer.get(), gris, grisLength, messageOut, messageLengthOut);
  // GetRouge stored the identifier while building the routing; it is handed out once the whole
  // message exists, so on failure the caller keeps an empty text.
  if (rc == TOL_OK) GetLastMessageID(messageIdOut);
  // red holds the message in clear and is wiped, whereas vert is encrypted and gris wraps it with
  // the routing. Pointers of steps that did not run are null, which both calls accept.
  WipeFree(red, redLength);
  std::free(vert);
  std::free(gris);
  return rc;
}

// Builds the clear inner tree: a RED block whose sub-blocks are the routing, the text and the
// attachments, in that order. It returns the flat form and, separately, a signature over it.
// signatureOut must hold kTolSignatureArea bytes, and the caller wipes and frees *redOut.
int TypV2CryptoInterface::GetRouge(TypTolV2Signature* signer, const char* user,
                                   const char* /*password*/, const char* sender,
                                   const char* /*keyPassword*/, const char* to, const char* cc,
                                   const char* bcc, const char* replyTo, const char* subject,
                                   const char* date, const char* readyDest, const char* text,
                                   const char* pjFileList, TypV2BlockPJ* records,
                                   unsigned char** redOut, uint64_t* redLengthOut,
                                   char* signatureOut, int64_t mode) {
  if (signer == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (redOut == nullptr || redLengthOut == nullptr || signatureOut == nullptr) {
    return TOL_ERR_OUTPUT_ABSENT;
  }
  if (fcreator == nullptr || futils == nullptr) return TOL_ERR_NO_MEMORY;
  if (kFixedSignatureMode) {
    // These builds sign everything in mode 1 and take attachments from files only.
    mode = 1;
    records = nullptr;
  }
  auto red = TolHold(fcreator->newTypV2BlockCell());
  int rc = red.InitCreate(fcreator);
  if (rc == TOL_OK) rc = red->SetBlockName("RED");

  char* routing = nullptr;
  if (rc == TOL_OK) {
    // Gives the message its identifier, so this must come before GetGris, which repeats it in the
    // outer routing.
    rc = GetServiceXMLRoutage(&routing, user, sender, to, cc, bcc, replyTo, subject, date,
                              readyDest);
  }
  if (rc == TOL_OK) rc = red->AddSubBlockWithData("ROUT", routing, nullptr, 0, nullptr);
  // Runs on failure as well; the sub-block holds its own copy of the XML.
  WipeFreeText(routing);

  std::string element;
  if (rc == TOL_OK && text != nullptr) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // The NUL is neither signed nor stored. An empty text still gets a TEXT block, a null one gets
    // none.
    const uint64_t length = std::strlen(text);
    rc = SignElement(signer, bytes, length, mode, kTolSignatureArea, &element);
    // The signature element goes in the XML fork beside the text it covers, so the two travel in
    // the same block.
    if (rc == TOL_OK) rc = red->AddSubBlockWithData("TEXT", element.c_str(), bytes, length, nullptr);
  }

  if (rc == TOL_OK && pjFileList != nullptr) {
    std::vector<char*> paths(100, nullptr);
    // On entry count is the number of places in paths; GetElementsFromList replaces it with the
    // number of entries, which bounds the loop.
    long count = static_cast<long>(paths.size());
    rc = futils->GetElementsFromList(pjFileList, '|', paths.data(), &count);
    for (long i = 0; rc == TOL_OK && i < count; ++i) {
      unsigned char* content = nullptr;
      uint64_t contentLength = 0;
      std::vector<char> xml(kTolAttachmentXmlArea, '\0');
      rc = GetDF(signer, paths[i], &content, &contentLength, xml.data());
      if (rc == TOL_OK) {
        rc = red->AddSubBlockWithData("PJ", xml.data(), content, contentLength, nullptr);
      }
      // Done on each round, so the clear content of one file is gone before the next is read. The
      // pointer is null if GetDF failed.
      WipeFree(content, contentLength);
    }
    futils->FreeElementsListContent(paths.data(), count);
  } else if (rc == TOL_OK && records != nullptr) {
    // The records serve only when no file list was given. The array ends at the first null name or
    // after 100 entries, whichever comes first.
    for (int i = 0; rc == TOL_OK && i < 100 && records[i].name != nullptr; ++i) {
      std::vector<char> xml(kTolAttachmentXmlArea, '\0');
      // Going through a signed 64-bit value turns a negative length into a huge one, -1 into 2^64
      // - 1, which the size limit in SIGNpjAndGetXml then refuses.
      const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(records[i].length));
      rc = SIGNpjAndGetXml(signer, records[i].name, records[i].data, length, xml.data());
      if (rc == TOL_OK) {
        rc = red->AddSubBlockWithData("PJ", xml.data(), records[i].data, length, nullptr);
      }
    }
  }

  unsigned char* flat = nullptr;
  uint64_t flatLength = 0;
  if (rc == TOL_OK) rc = red->GetFlatData(&flat, &flatLength, nullptr);
  // Signs the complete flat form, trailer included. The signature cannot be part of the bytes it
  // covers, so it is returned apart and GetVert stores it in the TOLV block.
  if (rc == TOL_OK) rc = SignElement(signer, flat, flatLength, mode, kTolSignatureArea, &element);
  if (rc == TOL_OK) {
    // SignElement has checked that the element and its NUL fit kTolSignatureArea, so this copy
    // needs no further test.
    std::memcpy(signatureOut, element.c_str(), element.size() + 1);
    *redOut = flat;
    *redLengthOut = flatLength;
  } else {
    // The outputs are left untouched on failure, so the flat form has no other owner and is wiped
    // here.
    WipeFree(flat, flatLength);
  }
  return rc;
}

// Reads one file and produces its content and the XML for its PJ block: the encoded name followed
// by the signature. xmlOut must hold kTolAttachmentXmlArea bytes; on success the caller owns
// *contentOut.
int TypV2CryptoInterface::GetDF(TypTolV2Signature* signer, const char* path,
                                unsigned char** contentOut, uint64_t* contentLengthOut,
                                char* xmlOut) {
  if (path == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (contentOut == nullptr) return TOL_ERR_NO_BUFFER_PLACE;
  if (contentLengthOut == nullptr) return TOL_ERR_NO_LENGTH_PLACE;
  if (xmlOut == nullptr) return TOL_ERR_NO_XML_PLACE;
  *contentOut = nullptr;
  *contentLengthOut = 0;
  xmlOut[0] = '\0';
  if (signer == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (fcreator == nullptr) return TOL_ERR_NO_MEMORY;

  auto file = TolHold(fcreator->newTypV2FileRef());
  int rc = file.InitCreate();
  if (rc == TOL_OK) rc = file->SetFileName(path);
  if (rc == TOL_OK) rc = file->OpenDF(0);
  unsigned char* content = nullptr;
  uint64_t length = 0;
  if (rc == TOL_OK) {
    rc = file->GetDF(&content, &length);
    // The file is closed even when reading failed. A read error takes precedence over a close
    // error.
    const int closed = file->CloseDF();
    if (rc == TOL_OK) rc = closed;
  }
  // The size is known once the file has been read, so content that is too long is already in
  // memory and is released by the error branch below.
  if (rc == TOL_OK && length > GetTailleMaxPJ()) rc = TOL_ERR_ATTACHMENT_TOO_LARGE;
  std::string element;
  if (rc == TOL_OK) rc = SignElement(signer, content, length, 1, kTolAttachmentXmlArea, &element);
  if (rc == TOL_OK) {
    std::vector<char> name(2048, '\0');
    std::vector<char> clean(2048, '\0');
    file->GetFileNameWithoutPath(name.data());
    if (kCleanAttachmentNames) {
      file->CleanBadChars(name.data(), clean.data());
    } else {
      std::memcpy(clean.data(), name.data(), name.size());
    }
    // The name is Base64 inside an N element, the form exportOneV1 looks up and decodes to name
    // the attachment.
    const std::string xml = "<AT><N>" +
                            Base64(reinterpret_cast<const unsigned char*>(clean.data()),
                                   std::strlen(clean.data())) +
                            "</N></AT>" + element;
    // The element alone was checked above, but the name part comes on top of it, so the total is
    // tested again with room for the NUL.
    if (xml.size() >= kTolAttachmentXmlArea) {
      rc = TOL_ERR_SIGNATURE_TOO_LONG;
    } else {
      std::memcpy(xmlOut, xml.c_str(), xml.size() + 1);
    }
  }
  if (rc != TOL_OK) {
    // The caller's pointer is still null at this point, so the content has to be wiped and freed
    // here.
    WipeFree(content, length);
    return rc;
  }
  *contentOut = content;
  *contentLengthOut = length;
  return TOL_OK;
}

// The in-memory counterpart of GetDF: it signs in mode 3 instead of 1 and leaves the content with
// the caller.
int TypV2CryptoInterface::SIGNpjAndGetXml(TypTolV2Signature* signer, const char* name,
                                          const unsigned char* content, uint64_t contentLength,
                                          char* xmlOut) {
  // Null content is refused even with a length of 0.
  if (name == nullptr || signer == nullptr || content == nullptr) return TOL_ERR_INPUT_ABSENT;
  if (xmlOut == nullptr) return TOL_ERR_NO_XML_PLACE;
  xmlOut[0] = '\0';
  if (contentLength > GetTailleMaxPJ()) return TOL_ERR_ATTACHMENT_TOO_LARGE;
  std::string element;
  int rc = SignElement(signer, content, contentLength, 3, kTolSignatureArea, &element);
  if (rc != TOL_OK) return rc;
  // The name goes between the AT tags as it stands, without the N element and Base64 that GetDF
  // adds, so the record must bring it in the form readers expect.
  const std::string xml = std::string("<AT>") + name + "</AT>" + element;
  if (xml.size() >= kTolAttachmentXmlArea) return TOL_ERR_SIGNATURE_TOO_LONG;
  std::memcpy(xmlOut, xml.c_str(), xml.size() + 1);
  return TOL_OK;
}

int TypV2CryptoInterface::GetVert(const char* user, const char* password, const char* signature,
                                  const unsigned char* red, uint64_t redLength,
                                  unsigned char** vertOut, uint64_t* vertLengthOut) {
  if (vertOut == nullptr || vertLengthOut == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  *vertOut = nullptr;
  *vertLengthOut = 0;
  unsigned char* tolv = nullptr;
  uint64_t tolvLength = 0;
  // The signature from GetRouge becomes the XML fork and the flat tree the data fork, so both end
  // up under the encryption.
  int rc = flatBlock("TOLV", signature, red, redLength, &tolv, &tolvLength);
  unsigned char* vert = nullptr;
  uint64_t vertLength = 0;
  if (rc == TOL_OK) {
    // fcreator needs no test here, as flatBlock fails without one. The key comes from the key
    // folder, not the certificate folder the signer uses.
    auto cipher = TolHold(fcreator->newTypTolvenarV2());
    rc = cipher.InitCreate(fcreator, user, fkeyfolder, password);
    if (rc == TOL_OK) rc = cipher->Low_crypter(tolv, tolvLength, &vert, &vertLength);
  }
  // This buffer contains the clear tree again and is wiped whether or not the encryption
  // succeeded.
  WipeFree(tolv, tolvLength);
  if (rc != TOL_OK) {
    std::free(vert);
    return rc;
  }
  *vertOut = vert;
  *vertLengthOut = vertLength;
  return TOL_OK;
}

// Wraps the encrypted block in a DATA block whose XML fork carries the routing outside the
// encryption. It relies on the identifier stored by GetRouge, so it must follow that call for the
// same message.
int TypV2CryptoInterface::GetGris(const char* user, const char* sender, const char* to,
                                  const char* cc, const char* bcc, const char* replyTo,
                                  const char* subject, const char* date,
                                  const unsigned char* vert, uint64_t vertLength,
                                  unsigned char** grisOut, uint64_t* grisLengthOut) {
  if (grisOut == nullptr || grisLengthOut == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  *grisOut = nullptr;
  *grisLengthOut = 0;
  char* routing = nullptr;
  int rc = GetBasicServiceXML(&routing, user, sender, to, cc, bcc, replyTo, subject, date);
  // The block copies both forks, so routing can be freed below and vert stays with the caller.
  if (rc == TOL_OK) rc = flatBlock("DATA", routing, vert, vertLength, grisOut, grisLengthOut);
  std::free(routing);
  return rc;
}

int TypV2CryptoInterface::GetGrisWithReadyXML(const char* /*text*/, const char* routing,
                                              const unsigned char* vert, uint64_t vertLength,
                                              unsigned char** grisOut,
                                              uint64_t* grisLengthOut) {
  if (grisOut == nullptr || grisLengthOut == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  // Takes routing XML the caller has prepared, so flastmessageid is not consulted and the
  // identifier is whatever that XML holds.
  return flatBlock("DATA", routing, vert, vertLength, grisOut, grisLengthOut);
}

int TypV2CryptoInterface::GetPourHTTPS(TypTolV2Signature* signer, const unsigned char* gris,
                                       uint64_t grisLength, unsigned char** messageOut,
                                       uint64_t* messageLengthOut) {
  if (messageOut == nullptr || messageLengthOut == nullptr) return TOL_ERR_OUTPUT_ABSENT;
  *messageOut = nullptr;
  *messageLengthOut = 0;
  if (signer == nullptr) return TOL_ERR_INPUT_ABSENT;
  std::string element;
  // Covers the whole gris buffer, so the readable routing is signed along with the encrypted part.
  int rc = SignElement(signer, gris, grisLength, 1, kTolSignatureArea, &element);
  // The outermost layer: the signature in the XML fork and gris unchanged in the data fork, so a
  // reader can check it before decrypting. The caller frees *messageOut.
  if (rc == TOL_OK) rc = flatBlock("AUTH", element.c_str(), gris, grisLength, messageOut, messageLengthOut);
  return rc;
}
