// Bridge to the three programs of the tools folder, and the connection password maker.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "TolStatus.h"
#include "Window1Store.h"

namespace {

VeskRunState stateof(const VeskProcessResult& r) {
  if (!r.started || r.timedout || !r.exited) return VeskRunState::notrun;
  return r.status == 0 ? VeskRunState::ok : VeskRunState::refused;
}

// The AES program's exit status is its status code's low byte.
constexpr int exitof(int code) { return code & 0xFF; }

// What the AES program exits with when it refuses the text or its key: a wrong key or a damaged
// form (no IV or AE element, an IV that is no IV, Base64 that does not decode, a check value that
// differs, a length that is no block length, lengths that do not hold, a text too long, an empty
// text, a password that is no key).
constexpr int kAesRefusals[] = {
    exitof(TOL_ERR_TAG_NOT_FOUND),    exitof(TOL_ERR_VALUE_TOO_LONG),   exitof(TOL_ERR_BASE64),
    exitof(TOL_ERR_FILE_CHECK),       exitof(TOL_ERR_FILE_LENGTH_32),   exitof(TOL_ERR_CIPHER_LENGTHS_1),
    exitof(TOL_ERR_CIPHER_LENGTHS_2), exitof(TOL_ERR_TOO_LARGE),        exitof(TOL_DEP_AES_INPUT_LENGTH),
    exitof(TOL_ERR_EMPTY_INPUT),      exitof(TOL_ERR_PASSWORD),
};

// Its local faults: it could not read its input, write or sync its output, allocate, open or
// name a file. Listed for the reader and the tests: any status that is not a refusal is taken as
// one of these.
constexpr int kAesLocalFaults[] = {
    exitof(TOL_ERR_OS_FILE),     exitof(TOL_ERR_NOT_OPEN),       exitof(TOL_ERR_SHORT_WRITE),
    exitof(TOL_ERR_SHORT_READ),  exitof(TOL_ERR_OPEN_FAILED),    exitof(TOL_ERR_FILE_ABSENT),
    exitof(TOL_ERR_INPUT_ABSENT), exitof(TOL_ERR_NO_MEMORY),     exitof(TOL_ERR_FILE_NAME),
    exitof(TOL_ERR_OUTPUT_ABSENT),
};

// No status is both.
constexpr bool disjoint() {
  for (int a : kAesRefusals) {
    for (int b : kAesLocalFaults) {
      if (a == b) return false;
    }
  }
  return true;
}
static_assert(disjoint(), "an AES exit status is either a refusal or a local fault");

// The whole file, or none when it cannot be read.
std::optional<std::string> readwhole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

VeskRunState Window1Store::aesstateof(const VeskProcessResult& r) {
  if (!r.started || r.timedout || !r.exited) return VeskRunState::notrun;
  if (r.status == 0) return VeskRunState::ok;
  // Only a refusal of the text decides a message's fate; a fault of this machine never does.
  if (std::find(std::begin(kAesRefusals), std::end(kAesRefusals), r.status) != std::end(kAesRefusals)) {
    return VeskRunState::refused;
  }
  return VeskRunState::notrun;
}

std::vector<int> Window1Store::aeslocalfaultstatuses() {
  return std::vector<int>(std::begin(kAesLocalFaults), std::end(kAesLocalFaults));
}

std::vector<int> Window1Store::aesrefusalstatuses() {
  return std::vector<int>(std::begin(kAesRefusals), std::end(kAesRefusals));
}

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
  std::string out = signprivate(text, identity, password, state);
  VeskWipe(password);
  return out;
}

std::string Window1Store::signprivate(const std::string& text, const std::string& identity,
                                      std::string password, VeskRunState& state) {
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
                                  VeskRunState& state, VeskProcessResult* run) {
  state = VeskRunState::notrun;
  if (run) *run = VeskProcessResult{};
  // A work folder of this call's own, so calls may overlap; reused by later calls.
  const std::filesystem::path folder = takeworkfolder();
  if (folder.empty()) {
    notewrite(VeskWhere::runtime, VeskWorkBase(), errno != 0 ? errno : -1);
    return "";
  }
  const std::filesystem::path input = folder / "tempvesk.xml";
  const std::filesystem::path output = folder / "tempvesk2.xml";
  std::error_code ec;
  auto absent = [&](const std::filesystem::path& p) {
    std::filesystem::remove(p, ec);
    return !std::filesystem::exists(std::filesystem::symlink_status(p, ec));
  };

  std::string result;
  // The runtime folder's fault, whatever request the text is for: a write that failed (its error),
  // the program's own local fault or an output that cannot be read back (the folder's file system
  // tells). A time-out tells nothing of the folder.
  int fault = 0;
  // Nothing of an earlier call is ever taken for this one's.
  if (!absent(input) || !absent(output)) {
    fault = -1;
  } else if (writeFileContent(folder, "tempvesk.xml", data, false, false) != 0 ||
             !std::filesystem::exists(input, ec)) {
    fault = lastwriteerror();
  } else {
    std::vector<std::string> args = {"-f", input.string(), "-o", output.string()};
    if (mode == 1) args.push_back("-d");
    VeskEnvironment env;
    env.emplace_back("TOLVENAR_P", password);
    VeskProcessResult r = runtool("tolvenaraes", args, env);
    VeskWipe(env[0].second);
    if (run) *run = r;
    state = aesstateof(r);
    if (state == VeskRunState::ok) {
      // A success without its output file, or an output that cannot be read back, is a fault of
      // this machine.
      std::optional<std::string> read;
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(output, ec))) read = readwhole(output);
      if (read) {
        result = std::move(*read);
      } else {
        state = VeskRunState::notrun;
      }
    }
    // A local fault the program exits with; a crash or a time-out is the caller's to tell (it
    // may be this text's alone).
    if (state == VeskRunState::notrun && r.started && r.exited) fault = -1;
  }
  const bool empty = absent(input) && absent(output);
  giveworkfolder(folder, empty);
  if (fault != 0) {
    faesfaultsize = data.size();
    notewrite(VeskWhere::runtime, folder.parent_path(), fault);
  } else if (state != VeskRunState::notrun && data.size() >= faesfaultsize) {
    faesfaultsize = 0;
    notewrite(VeskWhere::runtime, {}, 0);
  }
  return result;
}

bool Window1Store::aesworks() {
  std::string password = generateaespass();
  if (password.empty()) return false;
  static const std::string probe = "vesk";
  VeskRunState state;
  const std::string form = aesutil(probe, password, 0, state);
  bool works = state == VeskRunState::ok;
  if (works) works = aesutil(form, password, 1, state).rfind(probe, 0) == 0 && state == VeskRunState::ok;
  VeskWipe(password);
  return works;
}
