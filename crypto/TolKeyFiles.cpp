#include "TolKeyFiles.h"

#include <cstring>

#include "TolFiles.h"
#include "TolSecure.h"
#include "TolStatus.h"

namespace {

// The file's bytes and a zero byte, as mbed TLS's own loader hands them on
// (PEM is recognised by its terminating zero byte).
int Load(const char* path, TolSecureBytes* bytes) {
  const int rc = TolReadRegularFile(path, TOL_KEY_FILE_MAX, bytes);
  if (rc == TOL_ERR_NO_MEMORY) return MBEDTLS_ERR_PK_ALLOC_FAILED;
  return rc == TOL_OK ? 0 : MBEDTLS_ERR_PK_FILE_IO_ERROR;
}

}  // namespace

int TolParseKeyFile(mbedtls_pk_context* pk, const char* path, const char* password) {
  TolSecureBytes bytes;
  const int rc = Load(path, &bytes);
  if (rc != 0) return rc;
  if (password == nullptr) return mbedtls_pk_parse_key(pk, bytes.data(), bytes.size(), nullptr, 0);
  return mbedtls_pk_parse_key(pk, bytes.data(), bytes.size(), reinterpret_cast<const unsigned char*>(password),
                              std::strlen(password));
}

int TolParseCertificateFile(mbedtls_x509_crt* chain, const char* path) {
  TolSecureBytes bytes;
  const int rc = Load(path, &bytes);
  if (rc != 0) return rc;
  return mbedtls_x509_crt_parse(chain, bytes.data(), bytes.size());
}
