// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypV2MasterKey {
 public:
  TypV2MasterKey() = default;
  virtual ~TypV2MasterKey() = default;
  TypV2MasterKey(const TypV2MasterKey&) = delete;
  TypV2MasterKey& operator=(const TypV2MasterKey&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};
