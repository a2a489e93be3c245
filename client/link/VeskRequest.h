// What every request to the service shares: encodings, acceptance, failover, time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class VeskHttpsClient;

namespace veskrequest {

// Time-out of every request (a period without progress), except the acknowledgements'.
inline constexpr std::chrono::milliseconds kTimeout{10000};
inline constexpr std::chrono::milliseconds kAckTimeout{5000};
// The longest wait of a request the user waits for (the address-book search), counted from its
// start, whatever the servers send meanwhile.
inline constexpr std::chrono::milliseconds kWaitLimit{10000};

// The progress every request must make besides the time-out above, so that no server holds one
// by sending a byte now and then; a request that falls short fails as a silent one does.
// The floor: the request's bytes going out, then its reply's coming in (from the reply's first
// byte: the server's thinking before it is the time-out's), average kFloorBytesPerSecond over
// each kFloorWindow. A trickle (a byte every few seconds, a header block and then little) fails
// kFloorWindow after it starts: with a poll every 6 s, no request completing shows on the status
// line within 20 s. Any link worth the name goes far above it (the slow hospital link, 50 kB/s).
// The window is as long as the time-out: a reply under 10 kB needs only to come whole within 10 s
// of its first byte.
inline constexpr size_t kFloorBytesPerSecond = 1000;
inline constexpr std::chrono::milliseconds kFloorWindow{10000};
// The bound: no request lasts longer than kBoundBase plus its bytes (sent and received so far)
// at kBoundBytesPerSecond. The base covers the steps where nothing moves, each within its
// time-out: the proxy's resolution, the connection, the handshake, the server's thinking (10 s
// each). The rate is a tenth of the slow hospital link's: a poll of 10 MB at 50 kB/s, or that
// link shared ten ways, completes; a reply that stays above the floor but under the rate, at r,
// ends within kBoundBase / (1 - r / kBoundBytesPerSecond): 50 s at 1 kB/s, 100 s at 3 kB/s, 200 s
// at 4 kB/s.
inline constexpr std::chrono::milliseconds kBoundBase{40000};
inline constexpr size_t kBoundBytesPerSecond = 5000;

// The floor and the bound as a client applies them (VeskHttpsClient::setpace); tests scale them.
struct Pace {
  size_t floorbytes = kFloorBytesPerSecond;
  std::chrono::milliseconds floorwindow = kFloorWindow;
  std::chrono::milliseconds boundbase = kBoundBase;
  size_t boundbytes = kBoundBytesPerSecond;
};

// URL-component encoding: A-Z a-z 0-9 "-" "." "_" "~" kept, every other byte "%XX" (upper case).
std::string urlcomponent(std::string_view text);

// Form encoding of a field's key or value: each of % & = , / \ ] [ { } ` ~ - _ ( ) * ^ $ # ! + ;
// < > and CR, LF becomes "%XX" (upper case), then each blank "+"; every other byte is kept.
std::string formencode(std::string_view text);

// Every "+" becomes "%20" (sends and the address-book page, after the component encoding).
std::string plusto20(std::string_view text);

// True when the reply's first "ERR" element exists and is exactly "0".
bool accepted(const std::string& reply);

// True when the reply holds an "ERR" element, whatever its value: it reads as the service's (a
// proxy's or a front end's page does not).
bool fromservice(const std::string& reply);

// POSTs the field to servers[0 .. count-1] in turn, each URL being the server's base URL, the
// endpoint and the suffix, and stops at the first accepted reply. Returns the last reply ("" when
// nothing was sent: count 0 or less). The loop never goes past the end of servers.
std::string failover(VeskHttpsClient& client, const std::vector<std::string>& servers,
                     int64_t count, const std::string& endpoint, const std::string& suffix,
                     const std::string& field, const std::string& value,
                     std::chrono::milliseconds timeout);

}  // namespace veskrequest
