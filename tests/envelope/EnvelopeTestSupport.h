// A private folder holding what a message needs: the sender's private key and
// certificate, the user's key file and the master pad of this year.
#pragma once

#include <string>

#include "TypV2BlockCell.h"

struct MessageFolder {
  std::string folder;      // ends with "/"
  std::string user;        // owner of the key file
  std::string sender;      // owner of the private key
  std::string keyText;     // the key file's 64-digit password
  std::string keyPassword; // the private key's password
  std::string keyName;     // user + "." + key year code
  std::string signerName;  // sender + ".z." + certificate year code
};

// keyText empty: a fixed test key text.
MessageFolder MakeMessageFolder(const std::string& keyText = "");

// Adds a second private key (no password) for another identity.
void AddSigner(const MessageFolder& m, const std::string& name);

std::string Slurp(const std::string& path);
void Spit(const std::string& path, const std::string& data);

// Kills and deletes a tree handed back by a reader.
struct TreeOwner {
  TypV2BlockCell* tree;
  ~TreeOwner() {
    if (tree != nullptr) {
      tree->Kill();
      delete tree;
    }
  }
};

