// The layered message envelope: builders (RED, TOLV/Vert, DATA/Gris, AUTH)
// and readers, the routing XML and the message identifier.
//
//   RED   superblock "RED": "ROUT" (routing XML, mode 0), "TEXT" (SIGN of the
//         text, the text), one "PJ" per attachment (attachment XML, content)
//   TOLV  SIGN of the flat RED layer, the flat RED layer
//   Vert  the flat TOLV block enciphered by the message cipher
//   DATA  routing XML for the service (mode 1), the Vert bytes
//   AUTH  SIGN of the flat DATA block, the flat DATA block = the message
//
// Every buffer handed back is malloc'ed and released by the caller with free;
// a block tree handed back is killed and deleted by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

class TypV2InstanceCreator;
class TypV2Utils;
class TypV2BlockCell;
class TypTolV2Signature;

// An attachment held in memory; a list of them ends at the first absent name.
struct TypV2BlockPJ {
  unsigned char* data;
  int32_t length;
  char* name;
};

// Sizes of the callers' areas.
inline constexpr size_t kTolMessageIdArea = 1032;
inline constexpr size_t kTolSignatureArea = 16384;
inline constexpr size_t kTolAttachmentXmlArea = 2016;
inline constexpr size_t kTolFolderMax = 2048;
inline constexpr uint64_t kTolMaxPJ = 1000000;
inline constexpr uint64_t kTolMaxDest = 100;
inline constexpr uint64_t kTolMaxMessage = 1000000000;
// Areas of the readers' name outputs.
inline constexpr size_t kTolSenderKeyNameArea = 41;
inline constexpr size_t kTolSignerNameArea = 49;

class TypV2CryptoInterface {
 public:
  TypV2CryptoInterface() = default;
  // Ownership goes through Kill; deleting only returns the memory.
  virtual ~TypV2CryptoInterface() = default;
  TypV2CryptoInterface(const TypV2CryptoInterface&) = delete;
  TypV2CryptoInterface& operator=(const TypV2CryptoInterface&) = delete;

  virtual int InitCreate(TypV2InstanceCreator* creator, const char* keyFolder,
                         const char* certFolder);                                      // 0
  virtual int Kill();                                                                  // 1
  virtual TypV2InstanceCreator* GetV2InstanceCreator();                                // 2
  virtual int ExtractRoutageOnlyFromHTTPSBlock(const unsigned char* message, uint64_t length,
                                               char** routingOut, char* senderKeyNameOut,
                                               char* signerNameOut, char** signatureOut);  // 3
  virtual int ExtractRoutageOnlyFromGrisBlock(const unsigned char* gris, uint64_t length,
                                              char** routingOut);                      // 4
  virtual int ExtractVertFlatFromHTTPSBlock(const unsigned char* message, uint64_t length,
                                            char** routingOut, char* senderKeyNameOut,
                                            char* signerNameOut, unsigned char** vertOut,
                                            uint64_t* vertLengthOut, char** signatureOut);  // 5
  virtual int DeCrypterVertFlat(const unsigned char* vert, uint64_t length, const char* keyName,
                                const char* password, TypV2BlockCell** redOut);       // 6
  virtual int CrypterSigner(const char* user, const char* password, const char* sender,
                            const char* keyPassword, const char* to, const char* cc,
                            const char* bcc, const char* replyTo, const char* subject,
                            const char* date, const char* readyDest, const char* text,
                            const char* pjFileList, TypV2BlockPJ* records,
                            unsigned char** messageOut, uint64_t* messageLengthOut,
                            char* messageIdOut);                                       // 7
  virtual void GetLastMessageID(char* out);                                            // 8
  virtual void SetSessionID(int64_t sessionId);                                        // 9
  virtual int DeCrypterVertFlatToVert(const unsigned char* vert, uint64_t length,
                                      const char* keyName, const char* password,
                                      unsigned char** out, uint64_t* outLength);       // 10
  virtual int LoadRedFromUncryptedVertFlat(const unsigned char* tolv, uint64_t length,
                                           TypV2BlockCell** redOut);                   // 11
  virtual int Low_GetBasicServiceXML(char** out, const char* user, const char* sender,
                                     const char* to, const char* cc, const char* bcc,
                                     const char* replyTo, const char* subject, const char* date,
                                     const char* identifier, int32_t mode,
                                     const char* readyDest);                           // 12
  virtual int GetBasicServiceXML(char** out, const char* user, const char* sender,
                                 const char* to, const char* cc, const char* bcc,
                                 const char* replyTo, const char* subject,
                                 const char* date);                                    // 13
  virtual int GetServiceXMLRoutage(char** out, const char* user, const char* sender,
                                   const char* to, const char* cc, const char* bcc,
                                   const char* replyTo, const char* subject, const char* date,
                                   const char* readyDest);                             // 14
  virtual int GetRouge(TypTolV2Signature* signer, const char* user, const char* password,
                       const char* sender, const char* keyPassword, const char* to,
                       const char* cc, const char* bcc, const char* replyTo,
                       const char* subject, const char* date, const char* readyDest,
                       const char* text, const char* pjFileList, TypV2BlockPJ* records,
                       unsigned char** redOut, uint64_t* redLengthOut, char* signatureOut,
                       int64_t mode);                                                  // 15
  virtual int GetVert(const char* user, const char* password, const char* signature,
                      const unsigned char* red, uint64_t redLength, unsigned char** vertOut,
                      uint64_t* vertLengthOut);                                        // 16
  virtual int GetGris(const char* user, const char* sender, const char* to, const char* cc,
                      const char* bcc, const char* replyTo, const char* subject,
                      const char* date, const unsigned char* vert, uint64_t vertLength,
                      unsigned char** grisOut, uint64_t* grisLengthOut);               // 17
  virtual int GetPourHTTPS(TypTolV2Signature* signer, const unsigned char* gris,
                           uint64_t grisLength, unsigned char** messageOut,
                           uint64_t* messageLengthOut);                                // 18
  virtual int GetDF(TypTolV2Signature* signer, const char* path, unsigned char** contentOut,
                    uint64_t* contentLengthOut, char* xmlOut);                         // 19
  virtual uint64_t GetTailleMaxPJ();                                                   // 20
  virtual uint64_t GetTailleMaxDest();                                                 // 21
  virtual void GetIDMessage(char* out, const char* sender, const char* to, const char* cc,
                            const char* bcc, const char* subject);                     // 22
  virtual int GetGrisWithReadyXML(const char* text, const char* routing,
                                  const unsigned char* vert, uint64_t vertLength,
                                  unsigned char** grisOut, uint64_t* grisLengthOut);   // 23
  virtual int SIGNpjAndGetXml(TypTolV2Signature* signer, const char* name,
                              const unsigned char* content, uint64_t contentLength,
                              char* xmlOut);                                           // 24

  int ExtractVertFromGrisBlock(const unsigned char* gris, uint64_t length, char** routingOut,
                               unsigned char** vertOut, uint64_t* vertLengthOut);

 protected:
  // The message cipher's deciphering into a new buffer, wiped by the caller.
  int decipherVert(const unsigned char* vert, uint64_t length, const char* keyName,
                   const char* password, unsigned char** out, uint64_t* outLength,
                   uint64_t* areaLength);
  int flatBlock(const char* name, const char* xml, const unsigned char* data,
                uint64_t dataLength, unsigned char** out, uint64_t* outLength);

  char flastmessageid[kTolMessageIdArea] = {};
  int64_t fsessionid = 0;
  TypV2InstanceCreator* fcreator = nullptr;
  TypV2Utils* futils = nullptr;
  char fkeyfolder[kTolFolderMax + 1] = {};
  char fcertfolder[kTolFolderMax + 1] = {};
};

// Identifiers: 40 hexadecimal digits of a SHA-1, then the clock's nanoseconds.
class TypV2CryptoInterfaceUnix : public TypV2CryptoInterface {
 public:
  void GetIDMessage(char* out, const char* sender, const char* to, const char* cc,
                    const char* bcc, const char* subject) override;
};
