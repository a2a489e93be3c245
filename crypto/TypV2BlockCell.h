// Placeholder until the class is written.
#pragma once

class TypV2InstanceCreator;

class TypV2BlockCell {
 public:
  TypV2BlockCell() = default;
  virtual ~TypV2BlockCell() = default;
  TypV2BlockCell(const TypV2BlockCell&) = delete;
  TypV2BlockCell& operator=(const TypV2BlockCell&) = delete;
  virtual int InitCreate(TypV2InstanceCreator* creator);
  virtual int Kill();
};
