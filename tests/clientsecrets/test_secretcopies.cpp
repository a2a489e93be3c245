// A secret handed to a program (key password, AES password, text to seal) is wiped in every copy
// the client makes before that copy's memory is given back.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "FakeWindow.h"

namespace {

// Limits the search to memory released during the call under test. It is atomic because any thread
// may release memory.
std::atomic<bool> gwatching{false};
std::atomic<int> gleaks{0};
// A fixed array, so that searching for the secret allocates nothing inside operator delete.
char gsecret[64];
size_t gsecretlength = 0;

// Reads memory about to be given back, whatever it holds (GCC 14 warns of it in the sanitizer
// build).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void inspect(void* p, size_t n) {
  if (p == nullptr || !gwatching.load()) return;
  // Counts a block only when the whole secret lies in it in one piece.
  if (memmem(p, n, gsecret, gsecretlength) != nullptr) gleaks.fetch_add(1);
}
#pragma GCC diagnostic pop

// malloc(0) may return null, which operator new would take for a lack of memory.
void* allocate(std::size_t n) { return std::malloc(n != 0 ? n : 1); }

// Every allocation function below takes its memory from malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

}  // namespace

// These replacements serve the whole test program, so C++ allocations released through them pass
// through inspect before free.
void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept {
  // No size is passed here, so the block's full usable size is searched, which can exceed what was
  // asked for.
  inspect(p, p ? malloc_usable_size(p) : 0);
  std::free(p);
}
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t n) noexcept {
  inspect(p, n);
  std::free(p);
}
void operator delete[](void* p, std::size_t n) noexcept { ::operator delete(p, n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

std::string readall(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Call { sign, aes, seal, receive };

struct SecretCase {
  const char* label;
  Call call;
  const char* tool;
  // The environment variable in which the program receives the secret.
  const char* variable;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.label; }

class SecretCopies : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretCopies, AreWipedBeforeRelease) {
  const SecretCase& c = GetParam();
  TempDir root;
  const auto tools = root.path() / "VeskComposants";
  std::filesystem::create_directories(tools);
  std::filesystem::create_directories(root.path() / "tmp");
  {
    // The stub keeps the variable it got and answers like the real program.
    std::ofstream out(tools / c.tool, std::ios::binary);
    // The stub writes the variable to "seen" beside itself, puts a line in the file named after -o
    // if there is one, and prints a signature block.
    out << "#!/bin/sh\n"
        << "printf '%s' \"$" << c.variable << "\" > \"$(dirname \"$0\")/seen\"\n"
        << "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && o=\"$2\"; shift; done\n"
        << "[ -n \"$o\" ] && echo R > \"$o\"\n"
        << "echo '<SIGN>x</SIGN>'\n";
  }
  std::filesystem::permissions(tools / c.tool, std::filesystem::perms::owner_all);

  // At 59 characters it is too long for a std::string's internal buffer, so copies land on the
  // heap, where operator delete can see them.
  static const char kSecret[] = "Wipe-me-0123456789ABCDEF0123456789ABCDEF-0123456789ABCDEF01";
  static_assert(sizeof kSecret <= sizeof gsecret);
  // The terminator is left out, so a copy without one is found too.
  std::memcpy(gsecret, kSecret, sizeof kSecret - 1);
  gsecretlength = sizeof kSecret - 1;
  const std::string secret(kSecret);

  FakeWindow w;
  w.ftolvenarexefilepath = tools.string() + "/";
  w.fkeyfolder = root.path();
  w.ftempfolder = root.path() / "tmp";
  {
    // The record is filled under its lock, which the inner scope gives up before the calls below.
    semholder hold(w);
    w.fsemaphore->ftolmail = "dupont";
    w.fsemaphore->fcertpassword = secret;
    w.fsemaphore->fpassword = secret;
  }
  w.fconversationfolder = root.path() / "Conversations";
  std::filesystem::create_directories(w.fconversationfolder);
  std::string id;

  // The count is global and would otherwise carry over from the previous case.
  gleaks = 0;
  gwatching = true;
  std::string result;
  switch (c.call) {
    case Call::sign: result = w.signprivate("test"); break;
    case Call::aes: result = w.aesutil("data", secret, 1); break;
    case Call::seal: result = w.cryptaeclefpub(secret); break;
    case Call::receive:
      // No secret is passed in here: the password comes from the record filled above.
      result = w.savereceivedmessage(
          "<MID>7</MID><F>bob</F><DA><IV>00</IV><AE>AA==</AE></DA><G></G><TX>0</TX>", id);
      break;
  }
  // Must come before the checks: readall makes its own copy of the secret, and releasing it would
  // count as a leak.
  gwatching = false;

  EXPECT_FALSE(result.empty());
  // Without this, zero leaks could simply mean that the secret was never used.
  EXPECT_EQ(readall(tools / "seen"), secret) << "the program got the secret";
  EXPECT_EQ(gleaks.load(), 0) << "released memory still held the secret";
}

// Each row pairs a call with the program it starts; three secrets travel in TOLVENAR_P, the text
// to seal in TOLVENAR_I.
INSTANTIATE_TEST_SUITE_P(
    Bridge, SecretCopies,
    ::testing::Values(SecretCase{"key_password", Call::sign, "tolvenarsign", "TOLVENAR_P"},
                      SecretCase{"aes_password", Call::aes, "tolvenaraes", "TOLVENAR_P"},
                      SecretCase{"sealed_text", Call::seal, "tolvenaraescryptpub", "TOLVENAR_I"},
                      SecretCase{"connection_password", Call::receive, "tolvenaraes", "TOLVENAR_P"}),
    [](const ::testing::TestParamInfo<SecretCase>& info) { return std::string(info.param.label); });

}  // namespace
