#include "TolKeyFiles.h"

#include <cstring>

#include "TolFiles.h"
#include "TolMbedCompat.h"
#include "TolSecure.h"
#include "TolStatus.h"

namespace {

// The file's bytes as mbed TLS's own loader hands them on: PEM with its
// terminating zero byte (by which it is recognised), DER without (mbed TLS 3
// refuses a byte after the DER structure).
int Load(const char* path, TolSecureBytes* bytes) {
  const int rc = TolReadRegularFile(path, TOL_KEY_FILE_MAX, bytes);
  if (rc == TOL_ERR_NO_MEMORY) return MBEDTLS_ERR_PK_ALLOC_FAILED;
  if (rc != TOL_OK) return MBEDTLS_ERR_PK_FILE_IO_ERROR;
  if (std::strstr(reinterpret_cast<const char*>(bytes->data()), "-----BEGIN ") == nullptr) bytes->resize(bytes->size() - 1);
  return 0;
}

}  // namespace

int TolParseKeyFile(mbedtls_pk_context* pk, const char* path, const char* password) {
  TolSecureBytes bytes;
  const int rc = Load(path, &bytes);
  if (rc != 0) return rc;
  if (password == nullptr) return TolPkParseKey(pk, bytes.data(), bytes.size(), nullptr, 0);
  return TolPkParseKey(pk, bytes.data(), bytes.size(), reinterpret_cast<const unsigned char*>(password),
                       std::strlen(password));
}

int TolParseCertificateFile(mbedtls_x509_crt* chain, const char* path) {
  TolSecureBytes bytes;
  const int rc = Load(path, &bytes);
  if (rc != 0) return rc;
  return mbedtls_x509_crt_parse(chain, bytes.data(), bytes.size());
}
