// PYVRQ_UNDER_ASAN: defined where the tests are built with AddressSanitizer
// (by GCC or Clang), for the few tests whose children meet the sanitizer
// runtime's own state.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PYVRQ_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PYVRQ_UNDER_ASAN 1
#endif
#endif
