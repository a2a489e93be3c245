// Login: the server time, the signed and sealed login block, the passwords, the outcome.
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ConnexionFixture.h"

namespace {

// The value os=1 is the platform number in the record during these tests. The reset derives the
// suffix from that number, so a test that changes the platform needs another expected text.
const std::string kSuffix = "?version=1&os=1&sv=2.0.7&sign=vksg";

// Accepts 64 upper-case hexadecimal digits, that is 32 bytes, none of them zero. Zero bytes are
// looked for at even positions only, where a byte starts: A00B passes because its bytes are A0 and
// 0B, while 00AB fails. The empty string fails on its length, so the function also tells whether
// the record holds a password at all.
bool isconnectionpassword(const std::string& p) {
  if (p.size() != 64) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    if (i % 2 == 0 && p.compare(i, 2, "00") == 0) return false;
  }
  return true;
}

std::string contents(const std::filesystem::path& file) {
  // Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an
  // empty string.
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value that follows option in a program's arguments ("" when absent).
std::string option(const std::vector<std::string>& args, const std::string& name) {
  // Writing the bound as i + 1 keeps args[i + 1] in range, so an option that stands last counts as
  // absent. It also holds for an empty list, where size() - 1 would wrap round to a huge number.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == name) return args[i + 1];
  }
  return "";
}

bool has(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& a : args) {
    if (a == name) return true;
  }
  return false;
}

}  // namespace

class Login : public ConnexionTest {
 protected:
  // Counts the requests whose text contains what, over all servers: asked("veskconnect.php") gives
  // 3 when m1, m2 and m3 were each sent a login. This overload hides the base class's asked(),
  // hence the qualified call here and the using declaration below.
  size_t asked(const std::string& what) {
    size_t n = 0;
    for (const auto& a : ConnexionTest::asked()) n += a.find(what) != std::string::npos;
    return n;
  }
  using ConnexionTest::asked;

  // Replaces the text of every decryption of a login reply for which next() gives a value.
  void tamper(std::function<std::optional<std::string>()> next) {
    // The hook keeps its own copy of next, because it runs long after tamper has returned. next is
    // called only for a decryption by tolvenaraes, so a counter inside it counts decrypted replies
    // and not program runs.
    spy->after = [next](const std::string& name, const std::vector<std::string>& args,
                        VeskProcessResult& result) {
      if (name != "tolvenaraes" || !has(args, "-d")) return;
      // No value leaves the real result alone. An empty string is a value too, and makes the
      // decrypted text empty.
      if (auto text = next()) {
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the caller can read it. The status is then set to 0, so that only the
        // text decides the outcome, even if the real decryption failed.
        std::ofstream(option(args, "-o"), std::ios::binary | std::ios::trunc) << *text;
        result.status = 0;
      }
    };
  }
};

TEST_F(Login, AcceptedLoginLeavesTheConnectionInTheRecord) {
  {
    semholder hold(w);
    w.fsemaphore->fsequencenum = 5;
    // The reset before an attempt clears fsequencenum but keeps this number, so the 0 expected
    // after the attempt must come from the accepted login.
    w.fsemaphore->fchecksequencenum = 7;
  }
  EXPECT_EQ(attempt(), 100);
  EXPECT_FALSE(thread.isbusy());

  const auto logins = log("logins");
  ASSERT_EQ(logins.size(), 1u);
  ASSERT_TRUE(logins[0]["accepted"].get<bool>()) << logins[0]["error"];
  const RecordCopy r = record();
  EXPECT_TRUE(r.connected);
  // The id and both passwords are compared with what the service logged, so the two sides are
  // shown to hold the same values, not merely plausible ones.
  EXPECT_EQ(r.connexionid, logins[0]["id"].get<std::string>());
  EXPECT_EQ(r.password, logins[0]["pw"].get<std::string>());
  EXPECT_EQ(r.passwordpagesperso, logins[0]["p"].get<std::string>());
  EXPECT_EQ(r.sequencenum, 0);
  EXPECT_EQ(r.checksequencenum, 0);
  EXPECT_EQ(r.defaultargs, kSuffix);
  EXPECT_EQ(r.production, 0);
  EXPECT_EQ(r.serveurs, urls({"m1", "m2", "m3"}));
  EXPECT_EQ(r.nbser, 3);
  EXPECT_EQ(r.serveursannuaire, urls({"a1"}));
  EXPECT_EQ(asked(), (std::vector<std::string>{"d1 getvesk2.php", "m1 veskgettime.php",
                                               "m1 veskconnect.php"}));

  // The requests as the service received them.
  const auto m1 = service.requests("m1");
  ASSERT_EQ(m1.size(), 2u);
  EXPECT_EQ(m1[0]["method"], "GET");
  // The time request carries a data parameter of exactly 300 characters, the ten digits repeated
  // thirty times.
  EXPECT_EQ(
      m1[0]["target"], "/veskgettime.php?data=" + [] {
        std::string d;
        for (int i = 0; i < 30; ++i) d += "0123456789";
        return d;
      }());
  EXPECT_EQ(m1[1]["method"], "POST");
  EXPECT_EQ(m1[1]["target"], "/veskconnect.php" + kSuffix);
  // Calling rfind with position 0 can match only at the start, so this checks that the body begins
  // with aespub=.
  EXPECT_EQ(VeskTestService::body(m1[1]).rfind("aespub=", 0), 0u);

  // One signature, one sealing, one decryption.
  EXPECT_EQ(spy->programs(),
            (std::vector<std::string>{"tolvenarsign", "tolvenaraescryptpub", "tolvenaraes"}));
  // The service knows the connection under the user's identity.
  bool known = false;
  // The array is copied into a variable before the loop. Looping directly over
  // command(...)["connections"] would refer into a temporary that may be gone before the first
  // pass.
  const nlohmann::json connections = command({{"cmd", "connections"}})["connections"];
  for (const auto& c : connections) {
    known |= c["id"] == r.connexionid && c["identity"] == kIdentity;
  }
  EXPECT_TRUE(known);

  // No file of the user's folders holds a password of the connection or the login block.
  for (const auto& f : std::filesystem::recursive_directory_iterator(root.path())) {
    if (!f.is_regular_file()) continue;
    const std::string text = contents(f.path());
    // These checks cannot pass by accident on an empty password: searching for an empty string
    // finds it at position 0, which is not npos.
    EXPECT_EQ(text.find(r.password), std::string::npos) << f.path();
    EXPECT_EQ(text.find(r.passwordpagesperso), std::string::npos) << f.path();
  }
}

TEST_F(Login, TheServiceFindsTheLoginBlockExactlyAsWritten) {
  // The name is 71 bytes long and becomes 96 base64 characters, which need two lines: 76
  // characters, CR LF, then the last 20. A short name would fit on one line and leave the line
  // break untested.
  const std::string host =
      "poste-de-consultation-du-cabinet-medical-des-tilleuls.sante.example.org";
  {
    semholder hold(w);
    w.fsemaphore->fcomputername = host;
    w.fsemaphore->fuid = "9c:b6:d0:12:34:56";
  }
  // Fixes the time that the service gives out, so that SERVDATETIME in the block is known in
  // advance and is clearly the server's time, not the local one.
  ASSERT_TRUE(command({{"cmd", "time"}, {"value", "2031-02-03 04:05:06"}}).value("ok", false));
  ASSERT_EQ(attempt(), 100);

  const auto logins = log("logins");
  ASSERT_EQ(logins.size(), 1u);
  const auto& e = logins[0];
  // Both passwords are new in each attempt, so the expected text is built around the values the
  // service read. Their form is checked separately, and they must differ from each other.
  const std::string pw = e["pw"], p = e["p"];
  EXPECT_TRUE(isconnectionpassword(pw)) << pw;
  EXPECT_TRUE(isconnectionpassword(p)) << p;
  EXPECT_NE(pw, p);
  const std::string block = e["block"];
  const std::string head =
      "<UID>9c:b6:d0:12:34:56</UID><DEVICENAME>"
      "cG9zdGUtZGUtY29uc3VsdGF0aW9uLWR1LWNhYmluZXQtbWVkaWNhbC1kZXMtdGlsbGV1bHMuc2Fu\r\n"
      "dGUuZXhhbXBsZS5vcmc=</DEVICENAME><SERVDATETIME>2031-02-03 04:05:06</SERVDATETIME><PW>" +
      pw + "</PW><P>" + p + "</P><SI><SIGN>";
  // The signature cannot be written down in advance, so the block is compared exactly up to the
  // opening of SIGN and then only at its end. The service's signok and md5ok cover the part
  // between.
  EXPECT_EQ(block.substr(0, head.size()), head);
  EXPECT_EQ(block.substr(block.size() - 5), "</SI>");
  EXPECT_EQ(e["devicename"], host);
  EXPECT_TRUE(e["devicename_lines_ok"].get<bool>());
  EXPECT_EQ(e["servdatetime"], "2031-02-03 04:05:06");
  EXPECT_TRUE(e["signok"].get<bool>());
  EXPECT_TRUE(e["md5ok"].get<bool>()) << "the signature covers the MD5 of the block up to </P>";
  EXPECT_EQ(e["certname"], "serveur.vesk.a.118.pem");
  EXPECT_EQ(e["identity"], kIdentity);
  EXPECT_TRUE(e["accepted"].get<bool>()) << e["error"];
}

// A discovery endpoint and a message server that answer with their header block and an accepting
// start, then a byte every 8 s: each request fails at the floor (10 s after its first byte,
// whatever the time-out) and the next endpoint or server is asked.
TEST_F(Login, ADiscoveryAndALoginThatTrickleGiveWayToTheNext) {
  behave({{"server", "d1"}, {"mode", "drip"}, {"count", 1}});
  behave({{"server", "m1"}, {"mode", "drip"}, {"endpoint", "veskconnect.php"}, {"count", 1}});
  // Set far above the ten-second floor, so that it is the floor and not this time-out that ends
  // the two slow requests.
  thread.ftimeout = std::chrono::seconds(60);
  ASSERT_EQ(attempt(), 100);
  // The drip on m1 covers the login only, so m1 still gives the time. After the failed login the
  // attempt moves to m2 without asking for the time again.
  EXPECT_EQ(asked(), (std::vector<std::string>{"d1 getvesk2.php", "d2 getvesk2.php", "m1 veskgettime.php",
                                               "m1 veskconnect.php", "m2 veskconnect.php"}));
  const auto logins = log("logins");
  // The trickled login does not appear in this log; it is listed under "held" below, after the
  // discovery that was held in the same way.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["server"], "m2");
  EXPECT_EQ(record().connexionid, logins[0]["id"].get<std::string>());
  const auto held = log("held");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]["server"], "d1");
  EXPECT_EQ(held[1]["server"], "m1");
}

TEST_F(Login, AllTriesOfOneAttemptCarryTheSamePasswordsAndTheNextAttemptNewOnes) {
  ASSERT_TRUE(command({{"cmd", "time"}, {"value", "2031-02-03 04:05:06"}}).value("ok", false));
  // m1 and m2 answer neither the time nor the first login; m3 answers both.
  for (const char* m : {"m1", "m2"}) {
    // Each of the four behaviours holds for one request only, so the second attempt further down
    // finds m1 answering normally.
    for (const char* endpoint : {"veskgettime.php", "veskconnect.php"}) {
      behave({{"server", m}, {"mode", "close"}, {"endpoint", endpoint}, {"count", 1}});
    }
  }
  ASSERT_EQ(attempt(), 100);
  // The search for the time and the login each start at the first server: although m3 gave the
  // time, the login is tried on m1 first.
  EXPECT_EQ(asked(),
            (std::vector<std::string>{"d1 getvesk2.php", "m1 veskgettime.php", "m2 veskgettime.php",
                                      "m3 veskgettime.php", "m1 veskconnect.php",
                                      "m2 veskconnect.php", "m3 veskconnect.php"}));
  auto logins = log("logins");
  ASSERT_EQ(logins.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(logins[i]["server"], "m" + std::to_string(i + 1));
    // The closed connections still left their logins in the log, so all three tries can be
    // compared. Passwords and server time stay the same, but every try is signed and sealed
    // afresh, which gives three runs of each program.
    EXPECT_EQ(logins[i]["pw"], logins[0]["pw"]);
    EXPECT_EQ(logins[i]["p"], logins[0]["p"]);
    EXPECT_EQ(logins[i]["servdatetime"], "2031-02-03 04:05:06");
    EXPECT_TRUE(logins[i]["md5ok"].get<bool>());
  }
  EXPECT_EQ(spy->count("tolvenarsign"), 3u);
  EXPECT_EQ(spy->count("tolvenaraescryptpub"), 3u);
  EXPECT_EQ(record().connexionid, logins[2]["id"].get<std::string>());

  ASSERT_EQ(attempt(), 100);
  logins = log("logins");
  // The logs were not cleared between the attempts, so the login of the second one is the fourth
  // entry, at index 3.
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_EQ(logins[3]["server"], "m1");
  EXPECT_NE(logins[3]["pw"], logins[0]["pw"]);
  EXPECT_NE(logins[3]["p"], logins[0]["p"]);
  const RecordCopy r = record();
  EXPECT_EQ(r.password, logins[3]["pw"].get<std::string>());
  EXPECT_EQ(r.passwordpagesperso, logins[3]["p"].get<std::string>());
  EXPECT_EQ(r.connexionid, logins[3]["id"].get<std::string>());
}

// Shows how far each failure lets the attempt get. Without a valid server time no passwords are
// made and nothing is signed. With a time but a signature that fails, the signature program runs
// once for each of the three servers and no login is sent. If only the sealing fails, the login is
// still posted, with an empty field, and all three servers refuse it.
TEST_F(Login, FailedLoginsEndInSixty) {
  const struct {
    const char* what;
    std::function<void()> setup;
    size_t logins;      // login requests sent
    size_t signatures;  // runs of the signature program
    bool passwords;     // the record holds this attempt's passwords
  } cases[] = {
      {"every server refuses",
       [&] {
         for (const char* m : {"m1", "m2", "m3"}) {
           behave(
               {{"server", m}, {"mode", "refuse"}, {"endpoint", "veskconnect.php"}, {"code", "4"}});
         }
       },
       3, 3, true},
      {"wrong key password",
       [&] {
         semholder hold(w);
         w.fsemaphore->fcertpassword = "mauvais";
       },
       0, 3, true},
      {"no key for the identity",
       [&] {
         semholder hold(w);
         w.fsemaphore->ftolmail = "inconnu";
       },
       0, 3, true},
      {"no server time",
       [&] {
         for (const char* m : {"m1", "m2", "m3"}) reply(m, "<ERR>0</ERR>", "veskgettime.php");
       },
       0, 0, false},
      {"server times not in SQL form",
       [&] {
         reply("m1", "<SD>demain</SD>", "veskgettime.php");
         reply("m2", "<SD></SD><SD>2031-02-03 04:05:06</SD>", "veskgettime.php");
         reply("m3", "<SD>2031-02-03 04:05:06</SERVDATETIME></SD>", "veskgettime.php");
       },
       0, 0, false},
      {"sealing fails: an empty field is posted",
       [&] {
         semholder hold(w);
         w.fsemaphore->fcurrentpemserveur = "absent.pem";
       },
       3, 3, true},
  };
  for (const auto& c : cases) {
    clearlogs();
    // Undoes what the previous row changed, in the service and in the record. The reset before an
    // attempt does not do this: it keeps the identity, for example. It has to come before
    // c.setup(), which applies the fault of this row.
    for (const char* m : {"m1", "m2", "m3"}) behave({{"server", m}, {"mode", "normal"}});
    {
      semholder hold(w);
      w.fsemaphore->ftolmail = kIdentity;
      w.fsemaphore->fcertpassword = kKeyPassword;
      w.fsemaphore->fcurrentpemserveur = "serveur.vesk.a.118.pem";
    }
    spy->forget();
    c.setup();

    EXPECT_EQ(attempt(), 60) << c.what;
    const RecordCopy r = record();
    EXPECT_FALSE(r.connected) << c.what;
    EXPECT_EQ(r.connexionid, "") << c.what;
    EXPECT_EQ(r.nbser, 3) << c.what;
    EXPECT_EQ(isconnectionpassword(r.password), c.passwords) << c.what << " " << r.password;
    EXPECT_EQ(isconnectionpassword(r.passwordpagesperso), c.passwords) << c.what;
    EXPECT_EQ(asked("veskconnect.php"), c.logins) << c.what;
    // One time request is enough when the first server answers; all three servers are asked when
    // none gives a valid time. Rows without a time are the same rows that leave no passwords.
    EXPECT_EQ(asked("veskgettime.php"), c.passwords ? 1u : 3u) << c.what;
    EXPECT_EQ(spy->count("tolvenarsign"), c.signatures) << c.what;
    EXPECT_EQ(spy->count("tolvenaraes"), 0u) << c.what;
    for (const auto& req : service.requests()) {
      // The row is recognised by the start of its label. If the label no longer begins with
      // "sealing", this check is skipped without a failure.
      if (req["path"] == "/veskconnect.php" && std::string(c.what).find("sealing") == 0) {
        EXPECT_EQ(VeskTestService::body(req), "aespub=") << c.what;
      }
    }
  }
}

TEST_F(Login, AcceptedReplyWithoutAUsableIdIsARefusal) {
  // One message server per attempt: each refusal ends the attempt (the character classes of an
  // id are the texts test's).
  ASSERT_TRUE(
      command({{"cmd", "discovery"}, {"endpoint", "d1"}, {"servers", {"m1"}}}).value("ok", false));
  const std::string hostile[] = {
      "",               // nothing decrypted
      "<X>123</X>",     // no ID
      "<ID></ID>",      // empty ID
      "<ID>12<3</ID>",  // markup
      "<ID>a&amp;b</ID>",
      "<ID>123",  // unclosed
  };
  for (const auto& text : hostile) {
    clearlogs();
    tamper([text]() -> std::optional<std::string> { return text; });
    EXPECT_EQ(attempt(), 60) << text;
    const RecordCopy r = record();
    EXPECT_FALSE(r.connected) << text;
    EXPECT_EQ(r.connexionid, "") << text;
    EXPECT_EQ(asked("veskconnect.php"), 1u) << text;
    // One decryption shows that the service had accepted the login, so it is the decrypted text
    // that turns the attempt into a refusal.
    EXPECT_EQ(spy->count("tolvenaraes"), 1u) << text;
    spy->forget();
  }
  // Without the hook, the replies below meet the real decryption. The first one carries an id in
  // the clear, which must not be taken as the connection.
  spy->after = nullptr;

  // Accepted replies that do not decrypt under the attempt's password.
  for (const char* body :
       {"<ERR>0</ERR><ID>123456789012</ID>",
        "<ERR>0</ERR><IV>00112233445566778899AABBCCDDEEFF</IV><AE>QUJDRA==</AE>"}) {
    clearlogs();
    reply("m1", body, "veskconnect.php");
    EXPECT_EQ(attempt(), 60) << body;
    EXPECT_FALSE(record().connected) << body;
    EXPECT_EQ(record().connexionid, "") << body;
    EXPECT_EQ(asked("veskconnect.php"), 1u) << body;
  }
  behave({{"server", "m1"}, {"mode", "normal"}});

  // A hostile first reply, a good second one: the second server's connection.
  ASSERT_TRUE(command({{"cmd", "discovery"}, {"endpoint", "d1"}, {"servers", {"m1", "m2"}}})
                  .value("ok", false));
  clearlogs();
  int n = 0;
  tamper([&n]() -> std::optional<std::string> {
    // The first decrypted reply gets an empty id; from the second on, the real text is kept. The
    // service accepted both logins, so the record must hold the second id and not the first.
    if (n++ == 0) return std::string("<ID></ID>");
    return std::nullopt;
  });
  EXPECT_EQ(attempt(), 100);
  const auto logins = log("logins");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0]["server"], "m1");
  EXPECT_EQ(logins[1]["server"], "m2");
  EXPECT_EQ(record().connexionid, logins[1]["id"].get<std::string>());
}

TEST_F(Login, AFailingPasswordGeneratorSendsNoLoginAndEndsInSixty) {
  // The generator fails at its first call (PW), or at its second (P) after a good PW.
  for (int failat : {1, 2}) {
    clearlogs();
    spy->forget();
    int calls = 0;
    // The lambda refers to calls and failat, which live for one pass of the loop only. Each pass
    // installs a new one, and the real generator is put back after the loop, before the next
    // attempt.
    thread.fgeneratepass = [&]() -> std::string {
      return ++calls == failat ? "" : Window1Store::generateaespass();
    };
    EXPECT_EQ(attempt(), 60) << failat;
    // Both passwords are generated before either is checked, so the count is 2 even when the first
    // call fails. With three servers at hand, a retry would show as a higher count.
    EXPECT_EQ(calls, 2) << "made once, then no retry at the next server";
    const RecordCopy r = record();
    EXPECT_FALSE(r.connected) << failat;
    EXPECT_EQ(r.connexionid, "") << failat;
    EXPECT_EQ(r.password, "") << "a half-made pair never reaches the record";
    EXPECT_EQ(r.passwordpagesperso, "") << failat;
    EXPECT_EQ(asked("veskgettime.php"), 1u) << failat;
    EXPECT_EQ(asked("veskconnect.php"), 0u) << failat;
    // The time was obtained, but the attempt stopped before signing, so no program ran at all.
    EXPECT_TRUE(spy->programs().empty()) << failat;
  }

  // The generator back: the next attempt logs in.
  thread.fgeneratepass = &Window1Store::generateaespass;
  EXPECT_EQ(attempt(), 100);
  EXPECT_TRUE(isconnectionpassword(record().password));
}
