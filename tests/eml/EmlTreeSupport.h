// RED block trees for the conversion tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "EmlTestSupport.h"
#include "TolEml.h"
#include "TypV2BlockCell.h"
#include "TypV2InstanceCreator.h"

// Builds a RED block with its sub-blocks and runs the conversion on it. The constructor makes the
// root, the adding calls append blocks in call order and return the tree for chaining, and Convert
// comes last. Convert gives the root away and clears the pointer, so the destructor releases only
// a tree that was never converted, and nothing may be added afterwards.
class RedTree {
 public:
  RedTree() {
    root_ = factory_.newTypV2BlockCell();
    root_->InitCreate(&factory_);
    EXPECT_EQ(root_->SetData("RED", nullptr, nullptr, 0), 0);
  }
  ~RedTree() {
    if (root_ != nullptr) {
      root_->Kill();
      delete root_;
    }
  }
  RedTree& Add(const char* name, const std::string* xml, const std::string& data) {
    // A null xml means a block without XML, as for TEXT; ROUT passes its XML with empty data.
    EXPECT_EQ(root_->AddSubBlockWithData(name, xml ? xml->c_str() : nullptr,
                                         reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr),
              0);
    return *this;
  }
  RedTree& Rout(const std::string& xml) { return Add("ROUT", &xml, ""); }
  RedTree& Text(const std::string& text) { return Add("TEXT", nullptr, text); }
  // An attachment whose N element holds the Base64 of name.
  RedTree& Pj(const std::string& name, const std::string& data) { return PjXml("<AT><N>" + B64(name) + "</N></AT>", data); }
  RedTree& PjXml(const std::string& xml, const std::string& data) { return Add("PJ", &xml, data); }

  // Runs the conversion, which takes the tree over; the text ("<none>" when none).
  std::string Convert(int expectRc = 0) {
    char* eml = nullptr;
    const int rc = Tol2ConvertRedBlockToEml(root_, &eml);
    root_ = nullptr;
    EXPECT_EQ(rc, expectRc);
    // Keeps a null result apart from an empty text, which a failing conversion may return.
    if (eml == nullptr) return "<none>";
    std::string s = eml;
    std::free(eml);
    return s;
  }

 private:
  // Outlives the tree, which was given its address: the destructor's body runs before members are
  // destroyed.
  TypV2InstanceCreatorUnix factory_;
  TypV2BlockCell* root_ = nullptr;
};

inline std::string SimpleRouting() {
  // CC is present but empty.
  return "<M><C>alice.218</C><F>alice</F><R>alice</R><I>id7</I><TE>2018-05-23 10:20:30</TE>"
         "<D>bob@other.org</D><CC></CC><S>" + B64("Salut") + "</S></M>";
}

// The boundary named in a Content-Type line.
inline std::string BoundaryOf(const std::string& eml) {
  const std::string key = "boundary=\"";
  const size_t at = eml.find(key);
  if (at == std::string::npos) return {};
  // Takes what lies between the quotes of the first boundary parameter.
  return eml.substr(at + key.size(), eml.find('"', at + key.size()) - at - key.size());
}
