// Which vector paths are built: SSE2 where the compiler targets it, unless
// the build asks for the portable paths alone (COBJSCAN_PORTABLE), which is
// how those are tested on x86-64; and beside SSE2, on x86-64 with GCC or
// clang, AVX2 paths that a run takes when its processor has AVX2, unless
// the build leaves them out (COBJSCAN_SSE2_ONLY), which is how the SSE2
// ones are tested on such processors.
#pragma once

#if defined(__SSE2__) && !defined(COBJSCAN_PORTABLE)
#define COBJSCAN_SSE2 1
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__) && !defined(COBJSCAN_SSE2_ONLY)
#define COBJSCAN_AVX2 1
#include <immintrin.h>
#endif
#endif
