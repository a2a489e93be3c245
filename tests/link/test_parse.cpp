// The URL taken apart and the reply's header block, without a network.
#include <gtest/gtest.h>

#include <cstdint>

#include "VeskHttpParse.h"

using namespace veskhttp;

TEST(ParseUrl, TakesHostPortAndPathWhateverTheScheme) {
  const struct {
    std::string url, host, port, pathquery;
  } cases[] = {
      {"https://s.vesk.invalid/veskcheck.php?version=1&os=1", "s.vesk.invalid", "",
       "/veskcheck.php?version=1&os=1"},
      {"https://127.0.0.1:8443/a/b.php", "127.0.0.1", "8443", "/a/b.php"},
      {"http://h:1/x", "h", "1", "/x"},
      {"h:65535/x", "h", "65535", "/x"},
      {"https://h", "h", "", "/"},
      {"https://h?q=1", "h", "", "/?q=1"},
      {"https://[::1]:443/x", "[::1]", "443", "/x"},
      {"https://h/p?tolmail=a&b=\xC3\xA9", "h", "", "/p?tolmail=a&b=\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const auto t = parseurl(c.url);
    ASSERT_TRUE(t.has_value()) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->pathquery, c.pathquery) << c.url;
  }
}

TEST(ParseUrl, RefusesWhatCannotMakeARequest) {
  const std::string bad[] = {
       "", "https://", "https:///x", "https://:443/x", "https://h:/x", "https://h:0/x",
        "https://h:65536/x", "https://h:100000/x", "https://h:+1/x", "https://h:1:2/x",
        "https://u@h/x", "https://[::1/x", "https://[]/x", "https://[::1]x/x", "https://h]/x",
        "https://h/a b", "https://h/a\tb", "https://h/a\r\nX: 1", "https://h/\x7F",
        std::string("https://h/a\0b", 13)};
  for (const auto& url : bad) {
    EXPECT_FALSE(parseurl(url).has_value()) << url;
  }
}

TEST(RequestBytes, HostCarriesThePortOnlyWhenTheUrlGivesOne) {
  const std::string body = "payload=x";
  EXPECT_EQ(requestbytes("POST", *parseurl("https://h/p.php?a=1"), &body),
            "POST /p.php?a=1 HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: h\r\n"
            "Content-type: application/x-www-form-urlencoded\r\nContent-length: 9\r\n\r\n"
            "payload=x");
  EXPECT_EQ(requestbytes("GET", *parseurl("https://h:443/"), nullptr),
            "GET / HTTP/1.0\r\nAccept: */*\r\nAccept-Language: en\r\nHost: h:443\r\n\r\n");
}

TEST(HeaderEnd, IsJustPastTheFirstEmptyLine) {
  const struct {
    std::string data;
    size_t end;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n\r\n", 25},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", 22},
      {"HTTP/1.0 200 OK\r\n\r\n", 19},
      {"\r\nbody", std::string::npos},
      {"\n\nbody", 2},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", std::string::npos},
      {"", std::string::npos},
  };
  for (const auto& c : cases) EXPECT_EQ(headerend(c.data), c.end) << c.data;
}

TEST(ContentLength, IsReadWhateverTheLetterCaseAndOnlyWhenClear) {
  const struct {
    std::string head;
    std::optional<size_t> length;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n", 12},
      {"HTTP/1.0 200 OK\r\ncontent-length:\t7 \r\n", 7},
      {"HTTP/1.0 200 OK\nCONTENT-LENGTH: 0\n", 0},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n", 5},
      {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1e3\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nContent-Length:\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\n", std::nullopt},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n", SIZE_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(contentlength(c.head), c.length) << c.head;
}

TEST(HasField, FindsANameInAnyCaseAndOnlyAsAFieldsName) {
  const struct {
    std::string head;
    bool found;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n", true},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\ntransfer-encoding:gzip\r\n", true},
      {"HTTP/1.0 200 OK\nTRANSFER-ENCODING : identity\n", true},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding:\r\n", true},
      {"HTTP/1.0 200 OK\r\nX-Transfer-Encoding: chunked\r\n", false},
      {"HTTP/1.0 200 OK\r\nX-Note: Transfer-Encoding: chunked\r\n", false},
      {"HTTP/1.0 200 Transfer-Encoding: chunked\r\n", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasfield(c.head, "transfer-encoding"), c.found) << c.head;
}
