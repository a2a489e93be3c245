// Placeholder until the class is written.
#pragma once

class TypV1SimpleStruc {
 public:
  TypV1SimpleStruc() = default;
  virtual ~TypV1SimpleStruc() = default;
  TypV1SimpleStruc(const TypV1SimpleStruc&) = delete;
  TypV1SimpleStruc& operator=(const TypV1SimpleStruc&) = delete;
  virtual int initCreate();
  virtual int kill();
};
