// The preferences window's decisions that need no widgets: the key password form, the
// warning texts, the password test and the key-chain entry that keeps the key password.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class Window1Store;

namespace wprefform {

// The key password as the client holds, tests and stores it: each of "-", "&", "*", "@", "#",
// "=" and "$" becomes "_", every other character stays.
std::string keypasswordform(const std::string& typed);

// Warning line when no identity has a key file of the year.
std::string nocertificatewarning(int64_t year, const std::filesystem::path& keyfolder);
// Warning line when keys exist but no identity is chosen yet.
std::string choosecertificatewarning(const std::filesystem::path& keyfolder);

// True when the signature program signs "test" with the record's identity and key password.
bool tryasign(Window1Store& core);
// The same with that identity and key password, which the record need not hold.
bool tryasign(Window1Store& core, const std::string& identity, const std::string& password);

// Service name (and label) of the key-chain entry of an identity.
std::string keychainservice(const std::string& identity);
inline constexpr char kKeyChainDescription[] = "Mot de passe";

// Replaces the key-chain entry of the record's identity with the record's key password.
// Quiet: an absent entry is simply not removed; a key chain that is locked, absent or fails
// ends the operation with nothing stored.
void savesignpass(Window1Store& core);

}  // namespace wprefform
