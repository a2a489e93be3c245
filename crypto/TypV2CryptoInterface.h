// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypV2CryptoInterface {
 public:
  TypV2CryptoInterface() = default;
  virtual ~TypV2CryptoInterface() = default;
  TypV2CryptoInterface(const TypV2CryptoInterface&) = delete;
  TypV2CryptoInterface& operator=(const TypV2CryptoInterface&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};

class TypV2CryptoInterfaceUnix : public TypV2CryptoInterface {};
