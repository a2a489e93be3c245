// Discovery: the query, the two endpoints, the lists stored in the record, hostile replies.
#include <string>
#include <vector>

#include "ConnexionFixture.h"

namespace {

using Lists = std::vector<std::string>;

std::string entry(const std::string& tag, const std::string& url) {
  return "<" + tag + "><URL>" + url + "</URL></" + tag + ">";
}

}  // namespace

class Discovery : public ConnexionTest {
 protected:
  // Lists that a reply must replace.
  void oldlists() {
    // The counts are set along with the lists. The reset before an attempt zeroes fnbser but keeps
    // both lists and fnbserannuaire, so a test that later finds these empty knows that discovery
    // itself emptied them.
    semholder hold(w);
    w.fsemaphore->fserveurs = {"https://ancien.example/"};
    w.fsemaphore->fnbser = 1;
    w.fsemaphore->fserveursannuaire = {"https://ancien-annuaire.example/"};
    w.fsemaphore->fnbserannuaire = 1;
  }
  void discovery(const std::string& endpoint, const Lists& servers, const Lists& directories) {
    const nlohmann::json answer = command({{"cmd", "discovery"},
                                           {"endpoint", endpoint},
                                           {"servers", servers},
                                           {"directories", directories}});
    // A fatal assertion inside a helper leaves only the helper. The calling test is marked as
    // failed but runs on, so later failures may merely follow from this one.
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
  }
};

TEST_F(Discovery, QueryCarriesSuffixLocalTimeEncodedIdentityAndProductionZero) {
  w.fclock = std::make_unique<FakeClock>(2030, 1, 2, 3, 4, 5);
  const struct {
    std::string identity;
    int64_t platform;
    std::string sent;  // the identity as the query carries it
  } cases[] = {
      {"dr.martin_2-b", 1, "dr.martin_2-b"},
      {"a&b=c", 1, "a%26b%3Dc"},
      {"h\xc3\xa9l\xc3\xa8ne+x y", 7, "h%C3%A9l%C3%A8ne%2Bx%20y"},
  };
  // Each row calls the discovery step directly, with no login after it. Unreserved characters go
  // out as they are. The others are encoded byte by byte: é is the two UTF-8 bytes C3 A9 and
  // becomes %C3%A9, and a plus sign becomes %2B, since a form decoder would read a bare one as a
  // blank.
  for (const auto& c : cases) {
    clearlogs();
    {
      semholder hold(w);
      w.fsemaphore->ftolmail = c.identity;
      w.fsemaphore->fcurrentplateforme = c.platform;
      // Set to 1 so that production=0 in the query can only come from the reset in initcreate.
      w.fsemaphore->fproduction = 1;
    }
    // The reset has to run after the platform is set and before the query: it rebuilds the default
    // arguments from fcurrentplateforme, so platform 7 gives os=7.
    thread.initcreate();
    thread.rechercheservdispo();
    const auto requests = service.requests("d1");
    ASSERT_EQ(requests.size(), 1u) << c.identity;
    EXPECT_EQ(requests[0]["method"], "GET");
    const std::string os = std::to_string(c.platform);
    EXPECT_EQ(requests[0]["target"], "/getvesk2.php?version=1&os=" + os +
                                         "&sv=2.0.7&sign=vksg&hm=2030-01-02%2003%3A04%3A05" +
                                         "&tolmail=" + c.sent + "&production=0")
        << c.identity;
    // The service reads the identity back whole, not as further parameters.
    const auto seen = log("discoveries");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["tolmail"], c.identity);
    EXPECT_EQ(seen[0]["hm"], "2030-01-02 03:04:05");
    EXPECT_TRUE(service.requests("d2").empty()) << "the first endpoint gave usable lists";
  }
}

// A reply is usable with at least one message server and at least one directory; otherwise d2 is
// asked and its lists are taken whole, never merged. In "second without directory" the a1 from d1
// is dropped, leaving m3 and no directory, which is still enough for a login (100). In "second
// empty" even the m1 that d1 gave is lost, and the attempt ends in 50.
TEST_F(Discovery, SecondEndpointIsAskedWithoutUsableListAndItsListsReplaceTheFirsts) {
  const struct {
    const char* what;
    Lists servers1, directories1, servers2, directories2;
    bool secondasked;
    Lists servers, directories;  // names of the lists stored
    int64_t stage;
  } cases[] = {
      {"first usable", {"m2"}, {"a1"}, {"m1"}, {"a1"}, false, {"m2"}, {"a1"}, 100},
      {"no directory first", {"m1"}, {}, {"m2", "m3"}, {"a1"}, true, {"m2", "m3"}, {"a1"}, 100},
      {"second empty", {"m1"}, {}, {}, {}, true, {}, {}, 50},
      {"second without directory", {}, {"a1"}, {"m3"}, {}, true, {"m3"}, {}, 100},
      {"nothing anywhere", {}, {}, {}, {}, true, {}, {}, 50},
  };
  for (const auto& c : cases) {
    clearlogs();
    oldlists();
    discovery("d1", c.servers1, c.directories1);
    discovery("d2", c.servers2, c.directories2);
    Lists servers, directories;
    // The table holds short names, while the record holds full URLs, so the names are turned into
    // URLs before the comparison. The login log further down uses the short names again.
    for (const auto& n : c.servers) servers.push_back(service.url(n));
    for (const auto& n : c.directories) directories.push_back(service.url(n));

    EXPECT_EQ(attempt(), c.stage) << c.what;
    const RecordCopy r = record();
    EXPECT_EQ(r.serveurs, servers) << c.what;
    EXPECT_EQ(r.nbser, static_cast<int64_t>(servers.size())) << c.what;
    EXPECT_EQ(r.serveursannuaire, directories) << c.what;
    EXPECT_EQ(r.nbserannuaire, static_cast<int64_t>(directories.size())) << c.what;
    EXPECT_EQ(service.requests("d2").size(), c.secondasked ? 1u : 0u) << c.what;
    EXPECT_EQ(r.connected, c.stage == 100) << c.what;
    // A login only where a message server was found, and on the first of them.
    const auto logins = log("logins");
    if (c.stage == 50) {
      EXPECT_TRUE(logins.empty()) << c.what;
    } else {
      ASSERT_EQ(logins.size(), 1u) << c.what;
      EXPECT_EQ(logins[0]["server"], c.servers[0]) << c.what;
    }
  }
}

// The old lists must not survive a failed discovery, whether no answer comes, the connection
// closes early, or the text holds no entry with a URL of its own. In the last row d1 has an
// address straight inside SERVEUR, and d2 has a URL outside any entry; neither counts.
TEST_F(Discovery, EndpointsThatFailEndInFiftyWithEmptyLists) {
  // Long enough for an answer on a loaded machine; only the silent endpoints wait it out.
  thread.ftimeout = std::chrono::seconds(10);
  const struct {
    const char* what;
    nlohmann::json d1, d2;
  } cases[] = {
      {"both silent", {{"mode", "silent"}}, {{"mode", "silent"}}},
      {"both close before the body", {{"mode", "close"}}, {{"mode", "close"}}},
      {"error pages",
       {{"mode", "reply"}, {"body", "<html><body>Erreur 500</body></html>"}},
       {{"mode", "refuse"}, {"code", "1"}}},
      {"tags without URL",
       {{"mode", "reply"}, {"body", "<SERVEUR>https://m/</SERVEUR><ANNUAIRE></ANNUAIRE>"}},
       {{"mode", "reply"}, {"body", "<URL>https://m/</URL>"}}},
  };
  for (const auto& c : cases) {
    clearlogs();
    oldlists();
    // The table rows are const and name no server, so copies are completed here. Every row sets
    // both endpoints, so none depends on what the row before left behind.
    nlohmann::json d1 = c.d1, d2 = c.d2;
    d1["server"] = "d1";
    d2["server"] = "d2";
    behave(d1);
    behave(d2);
    EXPECT_EQ(attempt(), 50) << c.what;
    const RecordCopy r = record();
    EXPECT_EQ(r.nbser, 0) << c.what;
    EXPECT_TRUE(r.serveurs.empty()) << c.what;
    EXPECT_EQ(r.nbserannuaire, 0) << c.what;
    EXPECT_TRUE(r.serveursannuaire.empty()) << c.what;
    EXPECT_FALSE(r.connected) << c.what;
    // Each endpoint is asked exactly once, in this order. Without a message server the attempt
    // goes no further, so no time or login request follows.
    EXPECT_EQ(asked(), (std::vector<std::string>{"d1 getvesk2.php", "d2 getvesk2.php"})) << c.what;
  }
}

// Feeds reply texts straight to setserveursdispos, without the service. An entry whose URL holds
// markup, a blank or a line break is dropped on its own, and the good entries around it are still
// stored.
TEST_F(Discovery, EachUrlIsReadInsideItsOwnEntryAndAtMostTenOfEachKind) {
  std::string twelve;
  Lists tenservers, tendirectories;
  for (int i = 1; i <= 12; ++i) {
    const std::string s = "https://m" + std::to_string(i) + ".example/";
    twelve += entry("SERVEUR", s);
    if (i <= 10) tenservers.push_back(s);
  }
  // The limit of ten applies to each kind separately. The twelve servers come first here, so a
  // limit shared by both kinds would be used up before the first directory was reached.
  for (int i = 1; i <= 12; ++i) {
    const std::string a = "https://a" + std::to_string(i) + ".example/";
    twelve += entry("ANNUAIRE", a);
    if (i <= 10) tendirectories.push_back(a);
  }
  const std::string m1 = entry("SERVEUR", "https://m1/"), m2 = entry("SERVEUR", "https://m2/");
  const std::string a1 = entry("ANNUAIRE", "https://a1/");
  const struct {
    const char* what;
    std::string reply;
    Lists servers, directories;
  } cases[] = {
      {"plain", m1 + m2 + a1, {"https://m1/", "https://m2/"}, {"https://a1/"}},
      {"directory first", a1 + m1, {"https://m1/"}, {"https://a1/"}},
      {"twelve of each", twelve, tenservers, tendirectories},
      {"entry without URL skipped",
       "<SERVEUR></SERVEUR>" + m2 + a1,
       {"https://m2/"},
       {"https://a1/"}},
      {"URL outside the entries",
       "<URL>https://x/</URL><SERVEUR></SERVEUR><ANNUAIRE></ANNUAIRE>",
       {},
       {}},
      {"URL holding markup",
       entry("SERVEUR", "https://m1/<b>") + m2 + entry("ANNUAIRE", "https://a<1/"),
       {"https://m2/"},
       {}},
      {"nested URL",
       "<SERVEUR><URL><URL>https://m1/</URL></URL></SERVEUR>" + a1,
       {},
       {"https://a1/"}},
      {"nested entries", "<SERVEUR>" + m1 + "</SERVEUR>" + a1, {"https://m1/"}, {"https://a1/"}},
      {"URL with a blank or a line break",
       entry("SERVEUR", "https://m1/ x/") + entry("SERVEUR", "https://m1/\r\nHost: y/") + m2,
       {"https://m2/"},
       {}},
      {"attribute form",
       "<SERVEUR n=\"1\"><URL>https://m1/</URL></SERVEUR>" + a1,
       {"https://m1/"},
       {"https://a1/"}},
      {"unclosed", "<SERVEUR><URL>https://m1/</URL>", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const auto& c : cases) {
    oldlists();
    // The return value says whether both lists have an entry, not whether anything was stored. For
    // "URL holding markup" it is false, yet m2 is in the record, with a count of 1 and no
    // directory.
    const bool usable = thread.setserveursdispos(c.reply);
    EXPECT_EQ(usable, !c.servers.empty() && !c.directories.empty()) << c.what;
    const RecordCopy r = record();
    EXPECT_EQ(r.serveurs, c.servers) << c.what;
    EXPECT_EQ(r.nbser, static_cast<int64_t>(c.servers.size())) << c.what;
    EXPECT_EQ(r.serveursannuaire, c.directories) << c.what;
    EXPECT_EQ(r.nbserannuaire, static_cast<int64_t>(c.directories.size())) << c.what;
  }
  EXPECT_FALSE(testsite);
}

TEST_F(Discovery, TwelveServeurEntriesFromTheServiceGiveTen) {
  std::string body;
  Lists ten;
  for (int i = 1; i <= 12; ++i) {
    // The twelve URLs differ by their last part, s1/ to s12/, so the comparison shows that the
    // first ten are kept and in their order.
    const std::string url = service.url("m1") + "s" + std::to_string(i) + "/";
    body += entry("SERVEUR", url);
    if (i <= 10) ten.push_back(url);
  }
  body += entry("ANNUAIRE", service.url("a1"));
  reply("d1", body);
  thread.initcreate();
  thread.rechercheservdispo();
  const RecordCopy r = record();
  EXPECT_EQ(r.nbser, 10);
  EXPECT_EQ(r.serveurs, ten);
  EXPECT_EQ(r.serveursannuaire, urls({"a1"}));
  EXPECT_TRUE(service.requests("d2").empty());
}

// The flag does not depend on the entries: a reply without any server raises it and still returns
// false. A later usable reply without the marker leaves it up.
TEST_F(Discovery, TestPlatformMarkerAnywhereRaisesTheFlagForGood) {
  EXPECT_FALSE(thread.setserveursdispos(entry("SERVEUR", "https://m1/")));
  EXPECT_FALSE(testsite);
  EXPECT_FALSE(thread.setserveursdispos("<X>vesk-plateforme-de-test</X>"));
  EXPECT_TRUE(testsite);
  EXPECT_TRUE(
      thread.setserveursdispos(entry("SERVEUR", "https://m1/") + entry("ANNUAIRE", "https://a1/")));
  EXPECT_TRUE(testsite);

  // Through the service: its discovery reply names the test platform.
  testsite = false;
  // The test has just lowered the flag by hand. Replies do not lower it, so without that the final
  // check would pass on the value left from above.
  ASSERT_TRUE(
      command({{"cmd", "discovery"}, {"endpoint", "d1"}, {"testsite", true}}).value("ok", false));
  EXPECT_EQ(attempt(), 100);
  EXPECT_TRUE(testsite);
}

TEST_F(Discovery, AnAttemptOvertakenByADisconnectLeavesTheTestSiteFlagDown) {
  // The service holds the marker's reply; a disconnect overtakes the attempt before it is read.
  ASSERT_TRUE(command({{"cmd", "discovery"},
                       {"endpoint", "d1"},
                       {"servers", {"m1"}},
                       {"directories", {"a1"}},
                       {"testsite", true}})
                  .value("ok", false));
  behave({{"server", "d1"}, {"mode", "hold"}});
  start();
  // Waiting for the request at d1 makes sure that the disconnect falls inside the discovery. The
  // reply is released only after the disconnect, so the run reads it when it has already been
  // overtaken.
  ASSERT_TRUE(eventually([&] { return !service.requests("d1").empty(); }));
  disconnect();
  command({{"cmd", "release"}});
  thread.join();
  EXPECT_FALSE(testsite);
  EXPECT_EQ(record().nbser, 0);

  // The attempt that follows raises it.
  behave({{"server", "d1"}, {"mode", "normal"}});
  EXPECT_EQ(attempt(), 100);
  EXPECT_TRUE(testsite);
}

TEST_F(Discovery, TenMegabyteRepliesEndCleanly) {
  // Openings that never close, on both endpoints: no server.
  for (const char* d : {"d1", "d2"}) {
    // The body is 14 characters long, so 750000 repeats make 10.5 million. A parser that looked
    // for a closing tag from each opening to the end of the text would do quadratic work here.
    behave({{"server", d}, {"mode", "reply"}, {"body", "<SERVEUR><URL>"}, {"repeat", 750000}});
  }
  EXPECT_EQ(attempt(), 50);
  EXPECT_EQ(record().nbser, 0);

  // Ten true entries spread over ten megabytes, more after them: the first ten count.
  const std::string unit = entry("SERVEUR", service.url("m1")) +
                           entry("ANNUAIRE", service.url("a1")) + std::string(1000, 'x');
  // Each unit holds one server and one directory, so the limit is reached in the tenth of 10000
  // units. All units carry the same two URLs, and the expected lists of ten equal entries show
  // that duplicates are kept and counted.
  behave({{"server", "d1"}, {"mode", "reply"}, {"body", unit}, {"repeat", 10000}});
  EXPECT_EQ(attempt(), 100);
  const RecordCopy r = record();
  EXPECT_EQ(r.serveurs, Lists(10, service.url("m1")));
  EXPECT_EQ(r.serveursannuaire, Lists(10, service.url("a1")));
  EXPECT_TRUE(r.connected);
}
