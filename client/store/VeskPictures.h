// The pictures the history view shows: each one checked by the picture program "veskimage",
// which decodes it within limits and writes a fresh copy; the view is given only that copy.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>

#include "VeskServices.h"

class VeskPictureChecker {
 public:
  // What the check of one picture gave: a copy to show, or nothing (not drawn).
  struct Checked {
    bool shown = false;
    std::filesystem::path copy;  // the program's copy, in the checker's private folder
    std::string mimetype;        // "image/jpeg" or "image/png"
  };

  // program: the picture program's file. The copies go to a private work folder "vesk-images-"
  // of base, made at the first check, removed with the checker.
  VeskPictureChecker(std::shared_ptr<VeskProcessRunner> runner, std::string program,
                     std::filesystem::path base = VeskWorkBase());
  ~VeskPictureChecker();
  VeskPictureChecker(const VeskPictureChecker&) = delete;
  VeskPictureChecker& operator=(const VeskPictureChecker&) = delete;

  // The picture file (an attachment name: digits, ".", JPEG or PNG, its declared type) checked
  // for a box of boxwidth × boxheight pixels. The program runs once per file (as long as its
  // size and change time stay) and box; later calls, from any thread, get the same answer. Waits
  // for the program: call it off the main thread.
  Checked check(const std::filesystem::path& picture, int boxwidth, int boxheight);

  // How many runs have been made: one per picture and box.
  int runs() const;

  // The longest run of the program before the runner ends it, beside the program's own limit of
  // processor time; and the most runs at once.
  std::chrono::milliseconds ftimeout{std::chrono::seconds(20)};
  static constexpr std::ptrdiff_t kParallel = 2;
  static constexpr const char* kProgramName = "veskimage";

 private:
  Checked run(const std::filesystem::path& picture, const std::string& type, int boxwidth, int boxheight);

  std::shared_ptr<VeskProcessRunner> frunner;
  std::string fprogram;
  std::filesystem::path fbase;
  mutable std::mutex fmutex;
  std::unique_ptr<VeskWorkFolder> ffolder;
  std::map<std::string, std::shared_future<Checked>> fchecked;
  uint64_t fcount = 0;
  int fruns = 0;
  std::counting_semaphore<kParallel> fslots{kParallel};
};
