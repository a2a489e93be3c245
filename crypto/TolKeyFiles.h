// Private keys and certificates are read from regular files only: a folder,
// a FIFO or a device is refused at once, before mbed TLS sees anything.
#pragma once

#include <cstddef>

#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

// Longest key or certificate file read.
constexpr size_t TOL_KEY_FILE_MAX = size_t{1} << 20;

// As mbedtls_pk_parse_keyfile (password may be null), on a regular file of at
// most TOL_KEY_FILE_MAX bytes; anything else gives MBEDTLS_ERR_PK_FILE_IO_ERROR.
int TolParseKeyFile(mbedtls_pk_context* pk, const char* path, const char* password);

// As mbedtls_x509_crt_parse_file, on a regular file of at most
// TOL_KEY_FILE_MAX bytes; anything else gives MBEDTLS_ERR_PK_FILE_IO_ERROR.
int TolParseCertificateFile(mbedtls_x509_crt* chain, const char* path);
