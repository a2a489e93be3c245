// The connection thread: server discovery over the two endpoints, then the login.
#include "threadveskconnexion.h"

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>

#include <ctime>
#include <utility>
#include <vector>

#include "StoreText.h"
#include "TolMbedCompat.h"
#include "VeskHttps.h"
#include "VeskRequest.h"
#include "VeskSettings.h"
#include "Window1Store.h"

namespace veskconnexion {

std::string base64lines(const std::string& bytes) {
  const std::string flat = vesktext::base64encode(bytes);
  std::string out;
  // The estimate counts one CR LF per full line: a 60-byte name gives 80 characters, so 80 + 80 /
  // 76 * 2 = 82, exactly the 76, the CR LF and the last 4.
  out.reserve(flat.size() + flat.size() / kBase64Line * 2);
  for (size_t i = 0; i < flat.size(); i += kBase64Line) {
    // The break goes before each line but the first, so a text of exactly 76 characters gets none
    // and an empty one stays empty.
    if (i > 0) out += "\r\n";
    out.append(flat, i, kBase64Line);
  }
  return out;
}

std::string md5hex(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  unsigned char digest[16];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // connexion takes the empty digest as no signature and passes to the next server.
  if (TolMd5(bytes, text.size(), digest) != 0) return "";
  std::string out;
  out.reserve(32);
  for (unsigned char b : digest) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  mbedtls_platform_zeroize(digest, sizeof digest);
  return out;
}

// Looks at the characters, not at the calendar: "2024-01-02 10:20:30" passes, an empty text fails
// for want of a blank. The allowed set also keeps markup out of the login block, where the value
// is placed as it came.
bool isservertime(const std::string& value) {
  int blanks = 0;
  for (char c : value) {
    if (c == ' ') {
      ++blanks;
    } else if (!((c >= '0' && c <= '9') || c == '-' || c == ':')) {
      return false;
    }
  }
  return blanks == 1;
}

bool isconnectionid(const std::string& value) {
  if (value.empty()) return false;
  for (char c : value) {
    // Bytes above 0x7F are refused whether char is signed or not: signed, they are negative and
    // fall below 0x20; unsigned, they exceed 0x7E.
    if (c < 0x20 || c > 0x7E || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

bool isbaseurl(const std::string& value) {
  if (value.empty()) return false;
  // Unlike in isconnectionid, bytes from 0x80 up pass here; the unsigned type keeps them from
  // comparing as below 0x20.
  for (unsigned char c : value) {
    if (c <= 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}

std::string sqltime(const std::tm& t) {
  char stamp[64];
  const size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &t);
  return std::string(stamp, n);
}

}  // namespace veskconnexion

namespace {

// The server-time request's data: the ten digits thirty times.
std::string timedata() {
  std::string data;
  for (int i = 0; i < 30; ++i) data += "0123456789";
  return data;
}

// The entries of one kind of a discovery reply: the URL inside each of the first ten elements.
std::vector<std::string> entries(const std::string& reply, const std::string& tag) {
  std::vector<std::string> urls;
  std::string entry, url;
  for (int64_t i = 1; i <= veskconnexion::kMaxEntries; ++i) {
    // Positions count from 1. An element that is absent, has no URL or has an unfit one is skipped
    // without ending the search, so the list may be shorter than the reply's and keeps its order.
    if (Window1Store::ExtractXMLBlock(reply, tag, i, entry) &&
        Window1Store::ExtractXMLBlock(entry, "URL", 1, url) && veskconnexion::isbaseurl(url)) {
      urls.push_back(url);
    }
  }
  return urls;
}

}  // namespace

threadveskconnexion::threadveskconnexion(Window1Store& window, std::atomic<bool>& testsite,
                                         const std::atomic<bool>* stop)
    : fwindow(window), ftestsite(testsite), fstop(stop) {}

// The run uses this object's members, so it must have ended before they are destroyed.
threadveskconnexion::~threadveskconnexion() { join(); }

void threadveskconnexion::initcreate() {
  finitetape = 0;
  initproperties();
}

void threadveskconnexion::initproperties() {
  semholder hold(fwindow);
  typconnexionsdata& r = *fwindow.fsemaphore;
  r.fnbser = 0;
  r.fproduction = 0;
  // Starts with "?" so that it can follow a script's name directly; further arguments are then
  // added with "&". It reads only the platform number from the record.
  r.fdefaultargs = "?version=1&os=" + std::to_string(r.fcurrentplateforme) +
                   "&sv=" + vesksettings::kShortVersion + "&sign=" + vesksettings::kSign;
  VeskWipe(r.fpassword);
  VeskWipe(r.fpasswordpagesperso);
  r.fconnexionid.clear();
  r.fconnected = false;
  r.fsequencenum = 0;
}

bool threadveskconnexion::current() {
  // Once set, the mark stays for the rest of the run, even for checks made after the lock was
  // given up and taken again.
  if (fwindow.fsemaphore->fattempt != fattempt) fovertaken = true;
  return !fovertaken;
}

bool threadveskconnexion::stillcurrent() {
  semholder hold(fwindow);
  return current();
}

void threadveskconnexion::finish(int64_t stage) {
  semholder hold(fwindow);
  // Check and store share one hold of the lock, so a disconnect cannot come between them and have
  // its stage 0 overwritten.
  if (current()) finitetape = stage;
}

void threadveskconnexion::Event_Run() {
  {
    // A disconnect sets the stage to 0 and raises the attempt number under the lock, so a run
    // either sees the stage it was started with together with its attempt, or does nothing.
    semholder hold(fwindow);
    if (finitetape.load() != 1) return;
    fattempt = fwindow.fsemaphore->fattempt;
  }
  fovertaken = false;
  frequesttime = std::chrono::nanoseconds{0};
  frequests = 0;
  fbridgetime = std::chrono::nanoseconds{0};

  rechercheservdispo();
  // An overtaken run leaves without touching the stage, which then belongs to the disconnect or to
  // a newer attempt.
  if (fovertaken) return;
  if (getnbserv() < 1) {
    finish(50);
    return;
  }
  connexion();
  if (fovertaken) return;
  semholder hold(fwindow);
  if (current()) finitetape = fwindow.fsemaphore->fconnected ? 100 : 60;
}

std::string threadveskconnexion::get(VeskHttpsClient& client, const std::string& url) {
  const auto start = std::chrono::steady_clock::now();
  std::string reply = client.get(url, ftimeout);
  frequesttime += std::chrono::steady_clock::now() - start;
  ++frequests;
  return reply;
}

std::string threadveskconnexion::post(VeskHttpsClient& client, const std::string& url,
                                      const std::string& value) {
  const auto start = std::chrono::steady_clock::now();
  std::string reply = client.post(url, "aespub", value, ftimeout);
  frequesttime += std::chrono::steady_clock::now() - start;
  ++frequests;
  return reply;
}

void threadveskconnexion::rechercheservdispo() {
  std::string identity, suffix;
  int64_t production = 0;
  {
    // Copies are taken so that the lock is free during the requests, which may last as long as the
    // time-out allows.
    semholder hold(fwindow);
    const typconnexionsdata& r = *fwindow.fsemaphore;
    identity = r.ftolmail;
    production = r.fproduction;
    suffix = r.fdefaultargs;
  }
  std::tm now{};
  if (fwindow.fclock) {
    now = fwindow.fclock->localnow();
  } else {
    VeskSystemClock clock;
    now = clock.localnow();
  }
  const std::string query = suffix +
                            "&hm=" + veskrequest::urlcomponent(veskconnexion::sqltime(now)) +
                            "&tolmail=" + veskrequest::urlcomponent(identity) +
                            "&production=" + std::to_string(production);

  VeskHttpsClient client(fstop, fcafile);
  client.setreach(freach);
  // The second endpoint is asked only when the first reply lacks servers or directories. An
  // overtaken attempt also gives false, hence the separate test of the mark.
  if (setserveursdispos(get(client, fdiscovery1 + query)) || fovertaken) return;
  setserveursdispos(get(client, fdiscovery2 + query));
}

bool threadveskconnexion::setserveursdispos(const std::string& reply) {
  std::vector<std::string> servers = entries(reply, "SERVEUR");
  std::vector<std::string> directories = entries(reply, "ANNUAIRE");
  const bool usable = !servers.empty() && !directories.empty();
  semholder hold(fwindow);
  // An attempt overtaken by a disconnect leaves everything as it is, the test-site flag too.
  if (!current()) return false;
  if (reply.find(vesksettings::kTestSiteMarker) != std::string::npos) ftestsite = true;
  typconnexionsdata& r = *fwindow.fsemaphore;
  // Written even when the reply is not usable, so the second endpoint's reply replaces the first's
  // whole: 3 servers without a directory, then an empty reply, leave 0 and the run ends at stage
  // 50.
  r.fnbser = static_cast<int64_t>(servers.size());
  r.fserveurs = std::move(servers);
  r.fnbserannuaire = static_cast<int64_t>(directories.size());
  r.fserveursannuaire = std::move(directories);
  return usable;
}

void threadveskconnexion::connexion() {
  std::vector<std::string> servers;
  std::string pw, p, suffix, uid, computername;
  int64_t count = 0;
  {
    semholder hold(fwindow);
    const typconnexionsdata& r = *fwindow.fsemaphore;
    count = r.fnbser;
    servers = r.fserveurs;
    pw = r.fpassword;
    p = r.fpasswordpagesperso;
    suffix = r.fdefaultargs;
    uid = r.fuid;
    computername = r.fcomputername;
  }
  // The count and the list are separate fields; the smaller one bounds the indexes below.
  if (count > static_cast<int64_t>(servers.size())) count = static_cast<int64_t>(servers.size());
  VeskHttpsClient client(fstop, fcafile);
  client.setreach(freach);

  // The server time, from the first server that gives one in SQL form.
  std::string servertime;
  bool found = false;
  const std::string data = timedata();
  for (int64_t i = 0; i < count && !found; ++i) {
    if (!stillcurrent()) break;
    const std::string reply =
        get(client, servers[static_cast<size_t>(i)] + "veskgettime.php?data=" + data);
    found = Window1Store::ExtractXMLBlock(reply, "SD", 1, servertime) &&
            veskconnexion::isservertime(servertime);
  }
  // Without a server time no login is tried; fconnected is still false from initproperties, so the
  // run ends at stage 60.
  if (!found) {
    VeskWipe(pw);
    VeskWipe(p);
    return;
  }

  const std::string devicename = veskconnexion::base64lines(computername);
  for (int64_t i = 0; i < count; ++i) {
    const std::string& server = servers[static_cast<size_t>(i)];
    // True only on the first pass: the next servers are tried with the same two passwords.
    if (pw.empty()) {
      pw = fgeneratepass();
      p = fgeneratepass();
      if (pw.empty() || p.empty()) break;
    }
    {
      semholder hold(fwindow);
      if (!current()) break;
      typconnexionsdata& r = *fwindow.fsemaphore;
      VeskWipe(r.fpassword);
      VeskWipe(r.fpasswordpagesperso);
      r.fpassword = pw;
      r.fpasswordpagesperso = p;
    }

    // Reserved whole at once, so that no reallocation leaves a copy of the passwords behind.
    std::string block;
    // The tags take 81 characters, so 128 leaves room to spare.
    block.reserve(128 + uid.size() + devicename.size() + servertime.size() + pw.size() + p.size());
    block += "<UID>";
    block += uid;
    block += "</UID><DEVICENAME>";
    block += devicename;
    block += "</DEVICENAME><SERVDATETIME>";
    block += servertime;
    block += "</SERVDATETIME><PW>";
    block += pw;
    block += "</PW><P>";
    block += p;
    block += "</P>";
    std::string digest = veskconnexion::md5hex(block);
    // The lock must be free here: signprivate takes it itself to read the identity, and it does
    // not nest. The same holds for cryptaeclefpub below.
    const std::string signature =
        digest.empty() ? "" : bridge([&] { return fwindow.signprivate(digest); });
    VeskWipe(digest);
    if (signature.empty()) {
      VeskWipe(block);
      continue;
    }
    std::string sealed;
    {
      std::string whole;
      // The 9 are the characters of "<SI>" and "</SI>".
      whole.reserve(block.size() + signature.size() + 9);
      whole += block;
      whole += "<SI>";
      whole += signature;
      whole += "</SI>";
      VeskWipe(block);
      sealed = bridge([&] { return fwindow.cryptaeclefpub(whole); });
      VeskWipe(whole);
    }
    const std::string reply =
        post(client, server + "veskconnect.php" + suffix, veskrequest::urlcomponent(sealed));
    if (!veskrequest::accepted(reply)) continue;

    // An accepted reply counts only with a connection id fit to travel in clear.
    std::string clear = bridge([&] { return fwindow.aesutil(reply, pw, 1); });
    std::string id;
    const bool hasid =
        Window1Store::ExtractXMLBlock(clear, "ID", 1, id) && veskconnexion::isconnectionid(id);
    VeskWipe(clear);
    if (!hasid) continue;

    semholder hold(fwindow);
    // A disconnect may have come while the server was answering; its id is then dropped and the
    // record stays disconnected.
    if (!current()) break;
    typconnexionsdata& r = *fwindow.fsemaphore;
    r.fconnexionid = id;
    r.fconnected = true;
    r.fsequencenum = 0;
    r.fchecksequencenum = 0;
    break;
  }
  // Reached by every way out of the loop, so the local copies go too; after a login the record
  // keeps its own.
  VeskWipe(pw);
  VeskWipe(p);
}

// Takes the lock itself, so the caller must not hold it.
int64_t threadveskconnexion::getnbserv() {
  semholder hold(fwindow);
  return fwindow.fsemaphore->fnbser;
}

bool threadveskconnexion::isconnected() {
  semholder hold(fwindow);
  return fwindow.fsemaphore->fconnected;
}

void threadveskconnexion::AppendLogFile(const std::string& text1, const std::string& text2) {
  fwindow.appendlogline("vesk.log", text1, text2);
}
