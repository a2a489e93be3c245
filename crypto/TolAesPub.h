#pragma once
// Public-key sealing: a text enciphered with AES-256-CBC (zero IV) under a
// fresh key, the key enciphered with a certificate's RSA public key, both in
// one AESPUB element.
#include <cstddef>
#include <cstdint>

// Room for an AESPUB element and its terminating NUL; longer elements are refused.
constexpr size_t TOL_AESPUB_ELEMENT_MAX = 5000;
// Room for the clear text handed back by Tol2DeAesPriv.
constexpr size_t TOL_AESPUB_CLEAR_MAX = 5001;

// Seals `text` for the certificate `folder` + `certName` into `output`
// (TOL_AESPUB_ELEMENT_MAX bytes). Returns 0, -60, -62, -86 (path too long),
// -93 (element too long), -501 (certificate or RSA), or an AES or random
// source code.
int Tol2AesPub(const char* text, const char* certName, const char* folder, char* output,
               int64_t verbose);

// Opens an AESPUB element with the private key named after its certificate
// (".pem" -> ".key") in `folder`; `output` (TOL_AESPUB_CLEAR_MAX bytes)
// receives the clear text up to its first zero byte.
int Tol2DeAesPriv(const char* element, const char* password, const char* folder, char* output,
                  int64_t verbose);
