// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypKeyUtils {
 public:
  TypKeyUtils() = default;
  virtual ~TypKeyUtils() = default;
  TypKeyUtils(const TypKeyUtils&) = delete;
  TypKeyUtils& operator=(const TypKeyUtils&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};
