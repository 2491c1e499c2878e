// What tests that limit the process's address space share (POSIX).
#pragma once

#include <cstddef>

// Defined when the tests run under a sanitizer, whose runtime reserves more
// address space than such a limit leaves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COBJSCAN_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define COBJSCAN_TEST_UNDER_SANITIZER 1
#endif
#endif

// The bytes of the process's address space in use now; 0 when it cannot
// be read.
std::size_t addressSpaceInUse();
