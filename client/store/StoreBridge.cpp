// Bridge to the three programs of the tools folder, and the connection password maker.
#include <cstring>
#include <utility>

#include "Window1Store.h"

namespace {

VeskRunState stateof(const VeskProcessResult& r) {
  if (!r.started || r.timedout || !r.exited) return VeskRunState::notrun;
  return r.status == 0 ? VeskRunState::ok : VeskRunState::refused;
}

}  // namespace

std::string Window1Store::generateaespass() {
  static const char hex[] = "0123456789ABCDEF";
  std::string pass;
  pass.reserve(64);
  // Each byte uniformly from 1 to 255: a drawn 0 is drawn again.
  unsigned char draws[64];
  while (pass.size() < 64) {
    if (VeskRandomBytes(draws, sizeof draws) != 0) {
      VeskWipe(pass);
      explicit_bzero(draws, sizeof draws);
      return "";
    }
    for (size_t i = 0; i < sizeof draws && pass.size() < 64; ++i) {
      if (draws[i] == 0) continue;
      pass.push_back(hex[draws[i] >> 4]);
      pass.push_back(hex[draws[i] & 15]);
    }
  }
  explicit_bzero(draws, sizeof draws);
  return pass;
}

std::string Window1Store::signprivate(const std::string& text) {
  VeskRunState state;
  return signprivate(text, state);
}

std::string Window1Store::signprivate(const std::string& text, VeskRunState& state) {
  std::string identity, password;
  {
    semholder hold(*this);
    identity = fsemaphore->ftolmail;
    password = fsemaphore->fcertpassword;
  }
  // The identity names the key file inside the key folder.
  if (!issafename(identity)) {
    VeskWipe(password);
    state = VeskRunState::refused;
    return "";
  }
  // The text and the password go in the environment: no data on the command line.
  const std::vector<std::string> args = {"-s", identity, "-k", fkeyfolder.string() + "/", "-x"};
  // Built in place: a braced list would leave an unwiped copy behind.
  VeskEnvironment env;
  env.emplace_back("TOLVENAR_P", std::move(password));
  VeskWipe(password);
  env.emplace_back("TOLVENAR_I", text);
  VeskProcessResult r = runtool("tolvenarsign", args, env);
  VeskWipe(env[0].second);
  VeskWipe(env[1].second);
  state = stateof(r);
  if (state == VeskRunState::ok && r.out.find("<SIGN>") == std::string::npos) {
    state = VeskRunState::refused;
  }
  return state == VeskRunState::ok ? r.out : "";
}

std::string Window1Store::cryptaeclefpub(const std::string& text) {
  VeskRunState state;
  return cryptaeclefpub(text, state);
}

std::string Window1Store::cryptaeclefpub(const std::string& text, VeskRunState& state) {
  std::string certificate;
  {
    semholder hold(*this);
    certificate = fsemaphore->fcurrentpemserveur;
  }
  if (!issafename(certificate)) {
    state = VeskRunState::refused;
    return "";
  }
  const std::vector<std::string> args = {"-s", certificate, "-k", ftolvenarexefilepath, "-x"};
  VeskEnvironment env;
  env.emplace_back("TOLVENAR_I", text);
  VeskProcessResult r = runtool("tolvenaraescryptpub", args, env);
  VeskWipe(env[0].second);
  state = stateof(r);
  return state == VeskRunState::ok ? r.out : "";
}

std::string Window1Store::aesutil(const std::string& data, const std::string& password, int64_t mode) {
  VeskRunState state;
  return aesutil(data, password, mode, state);
}

std::string Window1Store::aesutil(const std::string& data, const std::string& password, int64_t mode,
                                  VeskRunState& state) {
  state = VeskRunState::notrun;
  // A work folder of this call's own, so calls may overlap; reused by later calls.
  const std::filesystem::path folder = takeworkfolder();
  if (folder.empty()) return "";
  const std::filesystem::path input = folder / "tempvesk.xml";
  const std::filesystem::path output = folder / "tempvesk2.xml";
  std::error_code ec;
  auto absent = [&](const std::filesystem::path& p) {
    std::filesystem::remove(p, ec);
    return !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };

  std::string result;
  // Nothing of an earlier call is ever taken for this one's.
  if (absent(input) && absent(output) &&
      // The input lives only for this call: not synced.
      writeFileContent(folder, "tempvesk.xml", data, false, false) == 0 &&
      std::filesystem::exists(input, ec)) {
    std::vector<std::string> args = {"-f", input.string(), "-o", output.string()};
    if (mode == 1) args.push_back("-d");
    VeskEnvironment env;
    env.emplace_back("TOLVENAR_P", password);
    VeskProcessResult r = runtool("tolvenaraes", args, env);
    VeskWipe(env[0].second);
    state = stateof(r);
    if (state == VeskRunState::ok) {
      if (std::filesystem::is_regular_file(output, ec)) {
        result = getFileContent(folder, "tempvesk2.xml");
      } else {
        state = VeskRunState::notrun;  // a success without its output file
      }
    }
  }
  const bool empty = absent(input) && absent(output);
  giveworkfolder(folder, empty);
  return result;
}
