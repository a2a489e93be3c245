// The one place where mbed TLS result codes become the library's status codes
// (the numbers of the PolarSSL era that callers and exit statuses rely on).
#pragma once

// Maps an mbed TLS 2.28 result code to the library's status code. 0 stays 0;
// a code without a row in the table is handed on unchanged.
int TolMapMbedError(int mbedtlsCode);

// True for an mbed TLS code (alone or combined with a high-level one) that
// says a form or algorithm is not built in: the input may be sound, mbed TLS
// cannot read it (a PKCS#8 key protected with AES, for instance).
bool TolMbedFeatureUnavailable(int mbedtlsCode);
