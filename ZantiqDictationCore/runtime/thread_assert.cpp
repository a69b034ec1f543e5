/*
 * Writes the failed thread check to stderr as file:line, function and expected thread, flushes it,
 * then aborts.
 */
#include "runtime/thread_assert.h"

#include <cstdio>
#include <cstdlib>

namespace zd::detail {

void threadAssertFailed(const char* expected, const char* file, int line, const char* function) {
    std::fprintf(stderr, "%s:%d: %s must run on %s\n", file, line, function, expected);
    std::fflush(stderr);
    std::abort();
}

}  // namespace zd::detail
