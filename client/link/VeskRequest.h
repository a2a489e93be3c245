// What every request to the service shares: encodings, acceptance, failover, time-outs.
#pragma once

#include <chrono>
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

// URL-component encoding: A-Z a-z 0-9 "-" "." "_" "~" kept, every other byte "%XX" (upper case).
std::string urlcomponent(std::string_view text);

// Form encoding of a field's key or value: each of % & = , / \ ] [ { } ` ~ - _ ( ) * ^ $ # ! + ;
// < > and CR, LF becomes "%XX" (upper case), then each blank "+"; every other byte is kept.
std::string formencode(std::string_view text);

// Every "+" becomes "%20" (sends and the address-book page, after the component encoding).
std::string plusto20(std::string_view text);

// True when the reply's first "ERR" element exists and is exactly "0".
bool accepted(const std::string& reply);

// POSTs the field to servers[0 .. count-1] in turn, each URL being the server's base URL, the
// endpoint and the suffix, and stops at the first accepted reply. Returns the last reply ("" when
// nothing was sent: count 0 or less). The loop never goes past the end of servers.
std::string failover(VeskHttpsClient& client, const std::vector<std::string>& servers,
                     int64_t count, const std::string& endpoint, const std::string& suffix,
                     const std::string& field, const std::string& value,
                     std::chrono::milliseconds timeout);

}  // namespace veskrequest
