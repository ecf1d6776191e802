// WideIntrinsics: the AVX2 and AVX-512 intrinsics for the wide lane helpers (Lanes8.h, Lanes16.h).
// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined vector
// (`__m512 __Y = __Y;`), which its uninitialized-value analysis reports in sanitizer builds; the
// report is about the header's own idiom, so it is silenced for the header alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
