// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypTolvenarV2 {
 public:
  TypTolvenarV2() = default;
  virtual ~TypTolvenarV2() = default;
  TypTolvenarV2(const TypTolvenarV2&) = delete;
  TypTolvenarV2& operator=(const TypTolvenarV2&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};

class TypTolvenarV2Unix : public TypTolvenarV2 {};
