// The picture program's runs and their copies, once per picture.
#include "VeskPictures.h"

#include <sys/stat.h>

#include <cctype>

#include "StoreText.h"

VeskPictureChecker::VeskPictureChecker(std::shared_ptr<VeskProcessRunner> runner, std::string program,
                                       std::filesystem::path base)
    : frunner(std::move(runner)), fprogram(std::move(program)), fbase(std::move(base)) {}

VeskPictureChecker::~VeskPictureChecker() = default;

int VeskPictureChecker::runs() const {
  std::lock_guard<std::mutex> hold(fmutex);
  return fruns;
}

VeskPictureChecker::Checked VeskPictureChecker::check(const std::filesystem::path& picture, int boxwidth,
                                                      int boxheight) {
  const std::string name = picture.filename().string();
  if (!vesktext::isattachmentfilename(name) || boxwidth < 1 || boxheight < 1) return {};
  struct stat st {};
  if (::stat(picture.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // The same file as long as it is the same bytes on the disk: a record's picture is written once,
  // but a conversation deleted and received again may bring another under the same name.
  const std::string key = picture.string() + '\n' + std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) +
                          ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                          std::to_string(st.st_mtim.tv_nsec) + '\n' + std::to_string(boxwidth) + 'x' +
                          std::to_string(boxheight);
  std::promise<Checked> promise;
  std::shared_future<Checked> earlier;
  {
    std::lock_guard<std::mutex> hold(fmutex);
    auto found = fchecked.find(key);
    if (found != fchecked.end()) {
      earlier = found->second;
    } else {
      fchecked.emplace(key, promise.get_future().share());
    }
  }
  // A run under way for another caller is waited for, outside the lock.
  if (earlier.valid()) return earlier.get();
  const std::string type = name.substr(name.find('.') + 1);
  fslots.acquire();
  Checked checked = run(picture, type, boxwidth, boxheight);
  fslots.release();
  promise.set_value(checked);
  return checked;
}

VeskPictureChecker::Checked VeskPictureChecker::run(const std::filesystem::path& picture, const std::string& type,
                                                    int boxwidth, int boxheight) {
  std::string lower = type;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool jpeg = lower == "jpeg";
  std::filesystem::path copy;
  {
    std::lock_guard<std::mutex> hold(fmutex);
    ++fruns;
    if (!ffolder) ffolder = std::make_unique<VeskWorkFolder>("images-", fbase);
    if (ffolder->path().empty()) return {};
    copy = ffolder->path() / (std::to_string(++fcount) + (jpeg ? ".jpg" : ".png"));
  }
  if (!frunner) return {};
  const std::vector<std::string> args = {"-t", jpeg ? "JPEG" : "PNG", "-f", picture.string(), "-o", copy.string(),
                                         "-s", std::to_string(boxwidth) + "x" + std::to_string(boxheight)};
  const VeskProcessResult r = frunner->run(fprogram, args, {}, ftimeout);
  std::error_code ec;
  if (!r.succeeded() || !std::filesystem::is_regular_file(copy, ec)) {
    // A refusal, a fault or a limit: nothing of it is shown.
    std::filesystem::remove(copy, ec);
    return {};
  }
  Checked checked;
  checked.shown = true;
  checked.copy = copy;
  checked.mimetype = jpeg ? "image/jpeg" : "image/png";
  return checked;
}
