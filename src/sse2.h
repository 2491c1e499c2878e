// Whether the SSE2 paths are built: where the compiler targets SSE2, unless
// the build asks for the portable paths alone (COBJSCAN_PORTABLE), which is
// how those are tested on x86-64.
#pragma once

#if defined(__SSE2__) && !defined(COBJSCAN_PORTABLE)
#define COBJSCAN_SSE2 1
#include <emmintrin.h>
#endif
