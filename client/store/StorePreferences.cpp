// The preference file "Vesk.pref" in the data folder.
//
// Format (version 1 of the client's own layout; all integers big-endian):
//   int64   leading value, written 1, read and ignored
//   int64   last message received      (record: flastidreceivedok)
//   text    last open conversation     (flastconversationname)
//   text    identity                   (record: ftolmail)
//   bool    notification on reception  (fprefnotif)
//   bool    sound on reception         (fprefrxsound)
//   bool    sound after a send         (fprefsendbip)
//   int64   last acknowledgement       (record: flastackid)
//   int64   last own message stored    (record: flastidsentok)
//   int64   number of places of other identities that follow (record: fplaces), then each:
//     text    identity
//     int64   last message received, last acknowledgement, last own message stored
// text = uint32 byte count, then that many UTF-8 bytes (at most kPrefTextMax);
// bool = one byte, 0 or 1.
// A reader takes fields in order while each is whole and valid, and stops at the first one
// that is not; the members of the fields not taken keep their values. The fields up to the last
// own message are those of every earlier version, which stops reading there.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "Window1Store.h"

namespace {

constexpr uint32_t kPrefTextMax = 4096;
constexpr std::streamsize kPrefFileMax = 1024 * 1024;
// More places than any workstation has identities; a count above it is damage.
constexpr int64_t kPlacesMax = 1000;

void putint64(std::string& out, int64_t value) {
  const uint64_t u = static_cast<uint64_t>(value);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((u >> shift) & 0xFF));
}

void puttext(std::string& out, const std::string& text) {
  const std::string t = text.size() > kPrefTextMax ? std::string() : text;
  const uint32_t n = static_cast<uint32_t>(t.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
  out += t;
}

void putbool(std::string& out, bool value) { out.push_back(value ? 1 : 0); }

class PrefReader {
 public:
  explicit PrefReader(const std::string& data) : fdata(data) {}

  std::optional<int64_t> int64() {
    if (fdata.size() - fpos < 8) return std::nullopt;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | static_cast<unsigned char>(fdata[fpos + i]);
    fpos += 8;
    return static_cast<int64_t>(u);
  }
  std::optional<std::string> text() {
    if (fdata.size() - fpos < 4) return std::nullopt;
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(fdata[fpos + i]);
    if (n > kPrefTextMax || fdata.size() - fpos - 4 < n) return std::nullopt;
    std::string t = fdata.substr(fpos + 4, n);
    fpos += 4 + n;
    return t;
  }
  std::optional<bool> boolean() {
    if (fdata.size() - fpos < 1) return std::nullopt;
    const unsigned char b = static_cast<unsigned char>(fdata[fpos]);
    if (b > 1) return std::nullopt;
    fpos += 1;
    return b == 1;
  }

 private:
  const std::string& fdata;
  size_t fpos = 0;
};

}  // namespace

void Window1Store::SavePreferences() { writepreferences(); }

bool Window1Store::writepreferences() {
  std::error_code ec;
  if (fveskfolder.empty() || !std::filesystem::is_directory(fveskfolder, ec)) return false;
  int64_t lastreceived, lastack, lastsent;
  std::string identity;
  std::map<std::string, veskplace> places;
  {
    semholder hold(*this);
    lastreceived = fsemaphore->flastidreceivedok;
    identity = fsemaphore->ftolmail;
    lastack = fsemaphore->flastackid;
    lastsent = fsemaphore->flastidsentok;
    places = fsemaphore->fplaces;
  }
  std::string data;
  putint64(data, 1);
  putint64(data, lastreceived);
  puttext(data, flastconversationname);
  puttext(data, identity);
  putbool(data, fprefnotif);
  putbool(data, fprefrxsound);
  putbool(data, fprefsendbip);
  putint64(data, lastack);
  putint64(data, lastsent);
  // Only identities a text field holds whole: a reader would stop at another.
  std::erase_if(places, [](const auto& place) { return place.first.size() > kPrefTextMax; });
  putint64(data, static_cast<int64_t>(places.size()));
  for (const auto& [other, place] : places) {
    puttext(data, other);
    putint64(data, place.lastreceived);
    putint64(data, place.lastack);
    putint64(data, place.lastsent);
  }
  // The ids it holds tell the service what the client has: the file and its name are on the
  // disk before the next request carries them.
  const bool ok = writeFileContent(fveskfolder, kPrefFileName, data, false) == 0 && syncfolder(fveskfolder);
  notewrite(VeskWhere::data, fveskfolder, ok ? 0 : lastwriteerror());
  return ok;
}

void Window1Store::LoadPreferences() {
  std::error_code ec;
  if (fveskfolder.empty() || !std::filesystem::is_directory(fveskfolder, ec)) return;
  const std::filesystem::path file = fveskfolder / kPrefFileName;
  if (!std::filesystem::is_regular_file(file, ec)) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::string data;
  data.resize(static_cast<size_t>(kPrefFileMax));
  in.read(data.data(), kPrefFileMax);
  data.resize(static_cast<size_t>(in.gcount()));

  PrefReader r(data);
  if (!r.int64()) return;
  auto lastreceived = r.int64();
  if (!lastreceived) return;
  {
    semholder hold(*this);
    fsemaphore->flastidreceivedok = *lastreceived;
  }
  auto conversation = r.text();
  if (!conversation) return;
  flastconversationname = *conversation;
  auto identity = r.text();
  if (!identity) return;
  {
    semholder hold(*this);
    fsemaphore->ftolmail = *identity;
  }
  auto notif = r.boolean();
  if (!notif) return;
  fprefnotif = *notif;
  auto rxsound = r.boolean();
  if (!rxsound) return;
  fprefrxsound = *rxsound;
  auto sendbip = r.boolean();
  if (!sendbip) return;
  fprefsendbip = *sendbip;
  auto lastack = r.int64();
  if (!lastack) return;
  {
    semholder hold(*this);
    fsemaphore->flastackid = *lastack;
  }
  auto lastsent = r.int64();
  if (!lastsent) return;
  {
    semholder hold(*this);
    fsemaphore->flastidsentok = *lastsent;
  }
  auto count = r.int64();
  if (!count || *count < 0 || *count > kPlacesMax) return;
  for (int64_t i = 0; i < *count; ++i) {
    auto other = r.text();
    auto received = r.int64();
    auto acknowledged = r.int64();
    auto sent = r.int64();
    if (!other || !received || !acknowledged || !sent) return;
    semholder hold(*this);
    // The current identity's place is the fields above.
    if (*other != fsemaphore->ftolmail) fsemaphore->fplaces[*other] = {*received, *acknowledged, *sent};
  }
}
