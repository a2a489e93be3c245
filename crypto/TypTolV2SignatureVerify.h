// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypTolV2SignatureVerify {
 public:
  TypTolV2SignatureVerify() = default;
  virtual ~TypTolV2SignatureVerify() = default;
  TypTolV2SignatureVerify(const TypTolV2SignatureVerify&) = delete;
  TypTolV2SignatureVerify& operator=(const TypTolV2SignatureVerify&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};

class TypTolV1V2SignatureVerify : public TypTolV2SignatureVerify {};
