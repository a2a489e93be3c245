// The library's object factories. Every library object is made through one of
// them; a making operation answers null when memory cannot be had (the caller
// reports -96).
#pragma once

class TypV2FileRef;
class TypV2Utils;
class TypKeyUtils;
class TypTolV2Signature;
class TypV2TolvenarKey;
class TypV2AES;
class TypV2MasterKey;
class TypTolV2SignatureVerify;
class TypV2BlockCell;
class TypV2CryptoInterface;
class TypTolvenarV2;
class TypV1SimpleStruc;

// Base factory: cannot make a file object.
class TypV2InstanceCreator {
 public:
  TypV2InstanceCreator() = default;
  virtual ~TypV2InstanceCreator() = default;
  TypV2InstanceCreator(const TypV2InstanceCreator&) = delete;
  TypV2InstanceCreator& operator=(const TypV2InstanceCreator&) = delete;

  virtual TypV2FileRef* newTypV2FileRef();                        // 0
  virtual TypV2Utils* newTypV2Utils();                            // 1
  virtual TypKeyUtils* newTypKeyUtils();                          // 2
  virtual TypTolV2Signature* newTypTolV2Signature();              // 3
  virtual TypV2TolvenarKey* newTypV2TolvenarKey();                // 4
  virtual TypV2AES* newTypV2AES();                                // 5
  virtual TypV2MasterKey* newTypV2MasterKey();                    // 6
  virtual TypTolV2SignatureVerify* newTypTolV2SignatureVerify();  // 7
  virtual TypV2BlockCell* newTypV2BlockCell();                    // 8
  virtual TypV2CryptoInterface* newTypV2CryptoInterface();        // 9
  virtual TypTolvenarV2* newTypTolvenarV2();                      // 10
  virtual TypV1SimpleStruc* newTypV1SimpleStruc();                // 11
};

// This platform's files, envelope and message cipher.
class TypV2InstanceCreatorUnix : public TypV2InstanceCreator {
 public:
  TypV2FileRef* newTypV2FileRef() override;
  TypV2CryptoInterface* newTypV2CryptoInterface() override;
  TypTolvenarV2* newTypTolvenarV2() override;
};

// As Unix, with the signer and verifier that also handle version-1 digest blocks.
class TypV2InstanceCreatorCryptoserveurUnix : public TypV2InstanceCreatorUnix {
 public:
  TypTolV2Signature* newTypTolV2Signature() override;
  TypTolV2SignatureVerify* newTypTolV2SignatureVerify() override;
};
