// The address-book search against the stand-in service: a local search over 10,000
// conversations, then the same with a directory reply of 10,000 groups and 10,000 contacts
// (encryption, request, reply, decryption and list filling). Prints the median of each over a
// number of rounds, the part spent waiting for the request, and, once, what filling the same
// list takes when each element is found from the reply's start and each name by a scan of rows.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakeCore.h"
#include "StoreText.h"
#include "VeskTestService.h"

namespace {

using steady = std::chrono::steady_clock;
using ms = std::chrono::duration<double, std::milli>;

constexpr int kNames = 10000;
constexpr char kText[] = "cardio";

std::string numbered(const char* prefix, int i) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05d", i);
  return std::string(prefix) + digits;
}

// A core that notes how long the main thread waited for the request.
class BenchCore : public FakeCore {
 public:
  ms waited{0};
  void mainwait(const std::function<bool()>& done) override {
    const auto t0 = steady::now();
    FakeCore::mainwait(done);
    waited += steady::now() - t0;
  }
};

// The list filled with every element looked for from the reply's start and every name by a
// scan of the rows, as a plain reading of the list operations would do it.
double quadraticfill(const std::string& clear, size_t& rowsout) {
  std::vector<std::string> rows;
  const auto shown = [&](const std::string& name) {
    for (const std::string& row : rows) {
      if (row == name) return true;
    }
    return false;
  };
  const auto t0 = steady::now();
  std::string value;
  for (int n = 1; n <= kNames && Window1Store::ExtractXMLBlock(clear, "G", n, value); ++n) {
    const std::optional<std::string> name = vesktext::base64decode(value);
    if (name && !shown(*name)) rows.push_back(*name);
  }
  for (int n = 1; n <= kNames && Window1Store::ExtractXMLBlock(clear, "C", n, value); ++n) {
    if (!shown(value)) rows.push_back(value);
  }
  rowsout = rows.size();
  return ms(steady::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  VeskTestService service(1);
  if (!service.ok()) {
    std::fprintf(stderr, "the stand-in service did not start\n");
    return 1;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "vesksearch-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path root(pattern);

  std::vector<std::string> groups, contacts;
  for (int i = 1; i <= kNames; ++i) {
    groups.push_back(numbered("Groupe cardio ", i));
    contacts.push_back(numbered("dr.cardio.", i));
  }
  service.command({{"cmd", "directory"}, {"groups", groups}, {"contacts", contacts}});
  const nlohmann::json session = service.command({{"cmd", "session"}, {"identity", "alice"}});

  BenchCore w;
  w.fcafile = service.cafile();
  w.ftolvenarexefilepath = service.makecomponents(root);
  w.ftempfolder = root / "tmp";
  std::filesystem::create_directories(w.ftempfolder);
  for (int i = 1; i <= kNames; ++i) w.fconversations.push_back({0, numbered("Conversation cardio ", i)});
  w.fnbconversations = kNames;
  const size_t expected = 3 + 3 * kNames;

  std::vector<double> local, whole, wait, fill;
  int failures = 0;
  for (int r = 0; r < rounds; ++r) {
    {
      semholder hold(w);
      w.fsemaphore->fconnected = false;
    }
    auto t0 = steady::now();
    w.dosearch(kText);
    local.push_back(ms(steady::now() - t0).count());
    failures += w.rows.size() != 1 + kNames;

    {
      semholder hold(w);
      typconnexionsdata& c = *w.fsemaphore;
      c.fconnected = true;
      c.fconnexionid = session["id"];
      c.fpassword = session["pw"];
      c.fserveurs = {service.url("m1")};
      c.fnbser = 1;
      c.fdefaultargs = "?version=1&os=1&sv=2.0.7&sign=vksg";
    }
    w.waited = ms{0};
    w.setcontroltext(VeskControl::searchfield, kText);
    t0 = steady::now();
    w.dosearch(kText);
    const double total = ms(steady::now() - t0).count();
    whole.push_back(total);
    wait.push_back(w.waited.count());
    fill.push_back(total - w.waited.count());
    failures += w.rows.size() != expected;
  }
  if (failures) {
    std::fprintf(stderr, "a search did not list every name (%zu rows)\n", w.rows.size());
    return 1;
  }

  // The same reply's clear text, for the quadratic form.
  std::string clear;
  for (const std::string& g : groups) clear += "<G>" + vesktext::base64encode(g) + "</G>";
  for (const std::string& c : contacts) clear += "<C>" + c + "</C>";
  size_t quadrows = 0;
  const double quad = quadraticfill(clear, quadrows);

  // The decryption of such a reply alone, as the search runs it.
  const std::string password = session["pw"];
  const std::string reply = "<ERR>0</ERR>" + w.aesutil(clear, password, 0);
  std::vector<double> decrypt;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = steady::now();
    const std::string back = w.aesutil(reply, password, 1);
    decrypt.push_back(ms(steady::now() - t0).count());
    if (back != clear) {
      std::fprintf(stderr, "the reply did not decrypt\n");
      return 1;
    }
  }
  std::filesystem::remove_all(root);

  std::printf("%-52s %10s\n", "search (median of rounds)", "time");
  std::printf("%-52s %8.1fms\n", "local, 10,000 conversations", median(local));
  std::printf("%-52s %8.1fms\n", "local + directory (10,000 G + 10,000 C), whole", median(whole));
  std::printf("%-52s %8.1fms\n", "  of which waiting: encrypt, request, decrypt", median(wait));
  std::printf("%-52s %8.1fms\n", "  of which filling 30,003 rows", median(fill));
  char label[64];
  std::snprintf(label, sizeof label, "decrypting such a reply alone (%zu KB)", reply.size() / 1000);
  std::printf("%-52s %8.1fms\n", label, median(decrypt));
  std::printf("%-52s %8.1fms\n", "reply decrypted and list filled", median(decrypt) + median(fill));
  std::printf("%-52s %8.1fms\n", "filling 20,000 rows, n-th element and row scan (once)", quad);
  return quadrows == 2u * kNames ? 0 : 1;
}
