// The calls whose form differs between mbed TLS 2.28 and 3.x, chosen by mbed
// TLS's own version macro. Everything else calls mbed TLS directly.
#pragma once

#include <mbedtls/md5.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>
#include <mbedtls/version.h>

#include <cstddef>

#include "TolRandom.h"

#if MBEDTLS_VERSION_NUMBER >= 0x03000000
// Both branches define the macro, as 1 or as 0, so it has to be tested with #if; #ifdef would be
// true on either release. The version number keeps major, minor and patch in its top three bytes:
// 3.1.0 is 0x03010000 and comes here, 2.28.0 is 0x021C0000 and takes the other branch.
#define TOL_MBEDTLS_3 1
#else
#define TOL_MBEDTLS_3 0
#endif

// Base64 decoding as mbed TLS 2.28 decodes, on every release: blanks before a
// line end or at the end pass, "=" fill only at the end (two at most), and an
// incomplete last group gives nothing (mbed TLS 3 refuses it, which would make
// a text one release reads unreadable on the other). mbed TLS's codes; on a
// short or absent output *olen is the room asked for.
int TolBase64DecodeAsMbed(unsigned char* dst, size_t dlen, size_t* olen, const unsigned char* src, size_t slen);

// The project's generator in mbed TLS's callback form.
inline int TolMbedRandom(void*, unsigned char* out, size_t len) {
  // mbed TLS takes a nonzero callback result as failure. Whatever TolRandomBytes reports becomes
  // this one RSA code, which has a row in TolMapMbedError's table.
  return TolRandomBytes(out, len) == 0 ? 0 : MBEDTLS_ERR_RSA_RNG_FAILED;
}

#if TOL_MBEDTLS_3

// In 3.x the plain digest names return a status, which the wrappers hand on. A signature changed
// here must change in the 2.28 branch too, as a build compiles only one of the two sets.
inline int TolMd5(const unsigned char* in, size_t n, unsigned char out[16]) { return mbedtls_md5(in, n, out); }
inline int TolSha1(const unsigned char* in, size_t n, unsigned char out[20]) { return mbedtls_sha1(in, n, out); }
// The context must already have been through mbedtls_sha1_init. After this come the Update calls
// and then Finish; freeing the context stays with the caller.
inline int TolSha1Starts(mbedtls_sha1_context* c) { return mbedtls_sha1_starts(c); }
inline int TolSha1Update(mbedtls_sha1_context* c, const unsigned char* in, size_t n) {
  return mbedtls_sha1_update(c, in, n);
}
inline int TolSha1Finish(mbedtls_sha1_context* c, unsigned char out[20]) { return mbedtls_sha1_finish(c, out); }
inline int TolSha256(const unsigned char* in, size_t n, unsigned char out[32]) {
  // The last argument 0 selects SHA-256; 1 would select SHA-224.
  return mbedtls_sha256(in, n, out, 0);
}
inline int TolSha512(const unsigned char* in, size_t n, unsigned char out[64]) {
  return mbedtls_sha512(in, n, out, 0);
}
// The 0 selects SHA-512, not SHA-384, and so fixes the 64 bytes that TolSha512Finish writes.
inline int TolSha512Starts(mbedtls_sha512_context* c) { return mbedtls_sha512_starts(c, 0); }
inline int TolSha512Update(mbedtls_sha512_context* c, const unsigned char* in, size_t n) {
  return mbedtls_sha512_update(c, in, n);
}
inline int TolSha512Finish(mbedtls_sha512_context* c, unsigned char out[64]) {
  return mbedtls_sha512_finish(c, out);
}

inline int TolPkParseKey(mbedtls_pk_context* pk, const unsigned char* key, size_t keyLength,
                         const unsigned char* password, size_t passwordLength) {
  // 3.x asks for a generator here, which 2.28 has no parameter for. For PEM input keyLength must
  // count the terminating zero byte.
  return mbedtls_pk_parse_key(pk, key, keyLength, password, passwordLength, TolMbedRandom, nullptr);
}

// PKCS#1 v1.5 with the private key over raw bytes (no DigestInfo).
inline int TolRsaSignRaw(mbedtls_rsa_context* rsa, size_t length, const unsigned char* bytes,
                         unsigned char* block) {
  // The generator blinds the private operation. The bytes enter the block as they are and must
  // leave 11 bytes for the v1.5 padding: at most 245 with a 256-byte modulus. block receives as
  // many bytes as the modulus has.
  return mbedtls_rsa_pkcs1_sign(rsa, TolMbedRandom, nullptr, MBEDTLS_MD_NONE, static_cast<unsigned int>(length),
                                bytes, block);
}
inline int TolRsaVerifyRaw(mbedtls_rsa_context* rsa, size_t length, const unsigned char* bytes,
                           const unsigned char* block) {
  // The length given is that of the raw bytes; block is read for the full modulus size, so a
  // shorter signature must be refused before this call.
  return mbedtls_rsa_pkcs1_verify(rsa, MBEDTLS_MD_NONE, static_cast<unsigned int>(length), bytes, block);
}
inline int TolRsaEncrypt(mbedtls_rsa_context* rsa, size_t length, const unsigned char* in, unsigned char* out) {
  // The generator supplies the random padding, so the same input encrypts differently each time.
  // out needs room for the whole modulus.
  return mbedtls_rsa_pkcs1_encrypt(rsa, TolMbedRandom, nullptr, length, in, out);
}
inline int TolRsaDecrypt(mbedtls_rsa_context* rsa, size_t* length, const unsigned char* in, unsigned char* out,
                         size_t outMax) {
  // Here the generator serves blinding. outMax bounds what is written; a longer plain text gives
  // MBEDTLS_ERR_RSA_OUTPUT_TOO_LARGE.
  return mbedtls_rsa_pkcs1_decrypt(rsa, TolMbedRandom, nullptr, length, in, out, outMax);
}
// The fields of the context are private in 3.x, hence the accessor.
inline int TolRsaPadding(const mbedtls_rsa_context* rsa) { return mbedtls_rsa_get_padding_mode(rsa); }

#else

// In 2.28 the digest calls that return a status carry the _ret suffix; the plain names return
// nothing, so a failure would be lost.
inline int TolMd5(const unsigned char* in, size_t n, unsigned char out[16]) { return mbedtls_md5_ret(in, n, out); }
inline int TolSha1(const unsigned char* in, size_t n, unsigned char out[20]) { return mbedtls_sha1_ret(in, n, out); }
inline int TolSha1Starts(mbedtls_sha1_context* c) { return mbedtls_sha1_starts_ret(c); }
inline int TolSha1Update(mbedtls_sha1_context* c, const unsigned char* in, size_t n) {
  return mbedtls_sha1_update_ret(c, in, n);
}
inline int TolSha1Finish(mbedtls_sha1_context* c, unsigned char out[20]) {
  return mbedtls_sha1_finish_ret(c, out);
}
inline int TolSha256(const unsigned char* in, size_t n, unsigned char out[32]) {
  return mbedtls_sha256_ret(in, n, out, 0);
}
inline int TolSha512(const unsigned char* in, size_t n, unsigned char out[64]) {
  return mbedtls_sha512_ret(in, n, out, 0);
}
inline int TolSha512Starts(mbedtls_sha512_context* c) { return mbedtls_sha512_starts_ret(c, 0); }
inline int TolSha512Update(mbedtls_sha512_context* c, const unsigned char* in, size_t n) {
  return mbedtls_sha512_update_ret(c, in, n);
}
inline int TolSha512Finish(mbedtls_sha512_context* c, unsigned char out[64]) {
  return mbedtls_sha512_finish_ret(c, out);
}

inline int TolPkParseKey(mbedtls_pk_context* pk, const unsigned char* key, size_t keyLength,
                         const unsigned char* password, size_t passwordLength) {
  return mbedtls_pk_parse_key(pk, key, keyLength, password, passwordLength);
}

inline int TolRsaSignRaw(mbedtls_rsa_context* rsa, size_t length, const unsigned char* bytes,
                         unsigned char* block) {
  // 2.28 also takes a mode. It must be MBEDTLS_RSA_PRIVATE to match 3.x, where signing has no
  // other form.
  return mbedtls_rsa_pkcs1_sign(rsa, TolMbedRandom, nullptr, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                                static_cast<unsigned int>(length), bytes, block);
}
inline int TolRsaVerifyRaw(mbedtls_rsa_context* rsa, size_t length, const unsigned char* bytes,
                           const unsigned char* block) {
  // A public operation needs no blinding, so no generator is passed.
  return mbedtls_rsa_pkcs1_verify(rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
                                  static_cast<unsigned int>(length), bytes, block);
}
inline int TolRsaEncrypt(mbedtls_rsa_context* rsa, size_t length, const unsigned char* in, unsigned char* out) {
  // The public mode selects the random padding of encryption; the private mode would pad as for a
  // signature.
  return mbedtls_rsa_pkcs1_encrypt(rsa, TolMbedRandom, nullptr, MBEDTLS_RSA_PUBLIC, length, in, out);
}
inline int TolRsaDecrypt(mbedtls_rsa_context* rsa, size_t* length, const unsigned char* in, unsigned char* out,
                         size_t outMax) {
  return mbedtls_rsa_pkcs1_decrypt(rsa, TolMbedRandom, nullptr, MBEDTLS_RSA_PRIVATE, length, in, out, outMax);
}
inline int TolRsaPadding(const mbedtls_rsa_context* rsa) { return rsa->padding; }

#endif
