// 200 sequential POSTs of a 2 KB form field to the stand-in service, through VeskHttpsClient and
// through a plain libcurl easy request of the same request, one of each in turn. Prints the
// median time of a round for each and the ratio ours / plain.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "VeskHttps.h"
#include "VeskRequest.h"
#include "VeskTestService.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr int kRequests = 200;
const std::string kReply = "<ERR>0</ERR><SID>1</SID><AT>2026-12-14 10:00:00</AT>";

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  VeskTestService service(1);
  if (!service.ok()) {
    std::fprintf(stderr, "the stand-in service did not start\n");
    return 1;
  }
  service.command({{"cmd", "behave"}, {"server", "m1"}, {"mode", "reply"}, {"body", kReply}});
  const std::string url =
      service.url("m1") + "vesksend.php?version=1&os=1&sv=2.0.7&sign=vksg";

  // A request payload as the send worker makes it: the id, then an AES text form, encoded.
  std::string clear = "<ID>1234567890</ID><IV>00112233445566778899AABBCCDDEEFF</IV><AE>";
  for (int i = 0; clear.size() < 1560; ++i) clear += "QUJDRA+/abcd0123"[i % 16];
  clear += "</AE>";
  const std::string value = veskrequest::plusto20(veskrequest::urlcomponent(clear));
  const std::string form = "payload=" + veskrequest::formencode(value);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* plain = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Accept-Language: en");
  headers = curl_slist_append(headers, "Content-type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Expect:");
  std::string plainreply;
  curl_easy_setopt(plain, CURLOPT_URL, url.c_str());
  curl_easy_setopt(plain, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  curl_easy_setopt(plain, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(plain, CURLOPT_POSTFIELDS, form.c_str());
  curl_easy_setopt(plain, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  curl_easy_setopt(plain, CURLOPT_CAINFO, service.cafile().c_str());
  curl_easy_setopt(plain, CURLOPT_PROXY, "");
  curl_easy_setopt(plain, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(plain, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(plain, CURLOPT_WRITEDATA, &plainreply);

  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    service.command({{"cmd", "clear"}});
    // One request of each in turn, so that a change of the machine's load hits both alike.
    VeskHttpsClient client(nullptr, service.cafile());
    std::chrono::duration<double, std::milli> mine{0}, other{0};
    for (int i = 0; i < kRequests; ++i) {
      auto t0 = steady::now();
      if (client.post(url, "payload", value, veskrequest::kTimeout) != kReply) {
        std::fprintf(stderr, "VeskHttpsClient: wrong reply\n");
        return 1;
      }
      auto t1 = steady::now();
      plainreply.clear();
      if (curl_easy_perform(plain) != CURLE_OK || plainreply != kReply) {
        std::fprintf(stderr, "libcurl: request failed\n");
        return 1;
      }
      auto t2 = steady::now();
      mine += t1 - t0;
      other += t2 - t1;
    }
    ours.push_back(mine.count());
    theirs.push_back(other.count());
    // Both sent the same body.
    const auto log = service.requests("m1");
    if (log.size() != 2 * kRequests || VeskTestService::body(log[0]) != form ||
        VeskTestService::body(log[1]) != form) {
      std::fprintf(stderr, "the service did not receive the expected requests\n");
      return 1;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(plain);

  const double o = median(ours), t = median(theirs);
  std::printf("%-26s %14s %14s %8s\n", "requests", "VeskHttps", "libcurl easy", "ratio");
  std::printf("%-26s %12.1fms %12.1fms %8.2f\n", "200 POST, 2 KB field", o, t, o / t);
  std::printf("%-26s %12.2fms %12.2fms\n", "per request", o / kRequests, t / kRequests);
  return 0;
}
