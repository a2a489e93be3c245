// The project's one source of secure random bytes: one CTR-DRBG per process,
// seeded from the operating system's generator at its first draw. Thread-safe.
#pragma once
#include <cstddef>

// Fills len bytes at out. Returns 0, or a negative status when the generator
// cannot be seeded or drawn from (out is then zero-filled). An absent out with
// a non-zero len gives -60.
int TolRandomBytes(unsigned char* out, size_t len);

// A number from 0 to 2^31 - 1 (0 when the generator fails).
long TolRandomNumber();

// Whether this process's generator has been seeded (it is, at its first draw).
bool TolRandomSeeded();
