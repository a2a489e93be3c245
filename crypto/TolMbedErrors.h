// The one place where mbed TLS result codes become the library's status codes
// (the numbers of the PolarSSL era that callers and exit statuses rely on).
#pragma once

// Maps an mbed TLS 2.28 result code to the library's status code. 0 stays 0;
// a code without a row in the table is handed on unchanged.
int TolMapMbedError(int mbedtlsCode);
