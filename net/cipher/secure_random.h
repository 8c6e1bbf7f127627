// Random bytes from the operating system (getrandom), for keys, prime
// candidates and test witnesses. The C library's rand() sequence is never
// consumed or reseeded here. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills `n` bytes at `out`. Throws std::system_error when the system has no
// random source to give.
void SecureRandom(void* out, std::size_t n);

// One random 32-bit word.
std::uint32_t SecureRandomWord();
