// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypV2AES {
 public:
  TypV2AES() = default;
  virtual ~TypV2AES() = default;
  TypV2AES(const TypV2AES&) = delete;
  TypV2AES& operator=(const TypV2AES&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};
