// Received SIGN and AESPUB elements on the readers: Tol2ExtractFromSignature
// and Tol2DeAesPriv with a certificate and a private key named "f".
// Input: one selector byte (even: SIGN, odd: AESPUB), then the element text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TolAesPub.h"
#include "TypTolV2SignatureVerify.h"

namespace {

// A small RSA key made for this target only.
const char kKey[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIICXAIBAAKBgQC1SS7nL+hq3XVy2r92saS/RYhryoGS2dmLUYMcsQVg29O6iYrz\n"
    "mC6+UkJKXfZZBlw/yfPQGtogMqMDPdfN2JJ3NoN/tcOr00llEONBg+9wBjNgV/5M\n"
    "y8gI1y9iE4mO2HJgVhoYhZ4O6DLhDkgRDK4QPk7EHyjp+2ZPzgKKV5+C2wIDAQAB\n"
    "AoGAK5g9vzq2GXzIEaapBFIT3CtMcx9vqXDZ77baYLvxHym98M3CrHGcTAhcCKYv\n"
    "55iv9mcKSrEqYzPKH61viADct4ZY/Lc38QSjQULKGu3kvJs6Pc2VBFFz5Nz7KzAo\n"
    "2CkYU1NIsUXCnpAI0c13wDLXEsOlu4TlDiaptXlrKqu0mIECQQDqcNdQ3AqhB8vh\n"
    "Bdwmgc0eKZqBM3/CCFb7nCERolopAlgjaTu4p+/znzsaI3yFE3G8EqHEw/9YcjvC\n"
    "l3QmiE1NAkEAxfT6x1SnOsNzqdUdw1Bbb1WEN7BCqsChutPWAVFef1k4FzTRIV19\n"
    "g+u5WAxykiRGOp/y4QMlLuk5rdgteJMcxwJASY/mwASLgUPFAXKpRZvtFM3RIUFb\n"
    "kTK0uHahGbtrtvp5VYMrriFj9Xm9PdJsvAUB5xWhlPA7KzGM9t43H/Ac8QJAaZRx\n"
    "tKK31qWsKOabyzIuskDAFhuSUxQOrmCRgX5ukil5uxbWe58rdJLi9c0dxkhGlLn+\n"
    "hnhw+oY11zy3c9myvQJBAJBw0knLbQPwKnjQ9jY6oyZJIiuQF5g1t7wUFyugqEqq\n"
    "0Y1CDNvHGqMa1L5dU9V9BeK2rQvSHDqn1Qrv/AQ/cCQ=\n"
    "-----END RSA PRIVATE KEY-----\n";
const char kCert[] =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIB/DCCAWWgAwIBAgIUfDC3JTJ1gkNZlUSNTx4CcLPKggMwDQYJKoZIhvcNAQEL\n"
    "BQAwDzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMTQwOTEyNTlaGA8yMTI2MTEyMDA5\n"
    "MTI1OVowDzENMAsGA1UEAwwEZnV6ejCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkC\n"
    "gYEAtUku5y/oat11ctq/drGkv0WIa8qBktnZi1GDHLEFYNvTuomK85guvlJCSl32\n"
    "WQZcP8nz0BraIDKjAz3XzdiSdzaDf7XDq9NJZRDjQYPvcAYzYFf+TMvICNcvYhOJ\n"
    "jthyYFYaGIWeDugy4Q5IEQyuED5OxB8o6ftmT84CilefgtsCAwEAAaNTMFEwHQYD\n"
    "VR0OBBYEFB7tOV4t/jHODcrqjISRq1eUbeGNMB8GA1UdIwQYMBaAFB7tOV4t/jHO\n"
    "DcrqjISRq1eUbeGNMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADgYEA\n"
    "AVNyGxdnDpVZel7+cWKmFfr+drSVINRM5/s3UrxM0jo9f/rEK987shfne3OqOeBu\n"
    "E5vjCmojmC9eUOV+xDg/h5Bd4746DBbouDN60MaPCXg+JeSKG1WgsUGqfkDrvuJO\n"
    "yavFvBK5yvi9ydG3quJANOY8upC0QspwYmLigLkEVO4=\n"
    "-----END CERTIFICATE-----\n";

std::string g_folder;

void Write(const std::string& path, const char* text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs(text, f);
  std::fclose(f);
}

void Remove() {
  unlink((g_folder + "f.key").c_str());
  unlink((g_folder + "f.pem").c_str());
  rmdir(g_folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/vesk-fuzz-sign-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_folder = std::string(pattern) + "/";
  Write(g_folder + "f.key", kKey);
  Write(g_folder + "f.pem", kCert);
  std::atexit(Remove);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string element(text.c_str());
  if (data[0] % 2 == 0) {
    std::vector<char> out(TOL_EXTRACT_OUTPUT_MAX, 'Z');
    const int rc = Tol2ExtractFromSignature(element.c_str(), g_folder.c_str(), out.data(), 0);
    if (std::memchr(out.data(), 0, out.size()) == nullptr) __builtin_trap();
    if (rc == 0 && std::strncmp(out.data(), "<ERR>0</ERR><N>f</N><DT>", 24) != 0) __builtin_trap();
  } else {
    std::vector<char> out(TOL_AESPUB_CLEAR_MAX, 'Z');
    const int rc = Tol2DeAesPriv(element.c_str(), "", g_folder.c_str(), out.data(), 0);
    if (std::memchr(out.data(), 0, out.size()) == nullptr) __builtin_trap();
    if (rc != 0 && out[0] != 0) __builtin_trap();
  }
  return 0;
}
