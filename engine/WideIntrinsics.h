// WideIntrinsics: the AVX2 and AVX-512 intrinsics for the wide lane helpers (Lanes8.h, Lanes16.h),
// and the target regions they and the kernels instantiated for them are compiled in.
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

// A stretch of code compiled for a wider instruction set than the library's SSE3: the lane
// helpers of a width and the kernel bodies instantiated for it. GCC inlines target-specific
// helpers only into functions compiled for the same target, which is what the region gives every
// function inside it (templates included); the library around it stays SSE3.
#define GRUMLET_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define GRUMLET_TARGET_BEGIN(isa) \
  GRUMLET_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define GRUMLET_TARGET_END GRUMLET_PRAGMA(clang attribute pop)
#else
#define GRUMLET_TARGET_BEGIN(isa) GRUMLET_PRAGMA(GCC push_options) GRUMLET_PRAGMA(GCC target(isa))
#define GRUMLET_TARGET_END GRUMLET_PRAGMA(GCC pop_options)
#endif
#define GRUMLET_AVX2_ISA "avx2"
#define GRUMLET_AVX512_ISA "avx2,avx512f,avx512dq,avx512bw,avx512vl"
