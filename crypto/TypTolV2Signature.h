// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypTolV2Signature {
 public:
  TypTolV2Signature() = default;
  virtual ~TypTolV2Signature() = default;
  TypTolV2Signature(const TypTolV2Signature&) = delete;
  TypTolV2Signature& operator=(const TypTolV2Signature&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};

class TypTolV1V2Signature : public TypTolV2Signature {};
