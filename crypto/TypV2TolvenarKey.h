// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypV2TolvenarKey {
 public:
  TypV2TolvenarKey() = default;
  virtual ~TypV2TolvenarKey() = default;
  TypV2TolvenarKey(const TypV2TolvenarKey&) = delete;
  TypV2TolvenarKey& operator=(const TypV2TolvenarKey&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};
