#include "support/wait.h"

#include <thread>

namespace zd::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return waitUntil(done, limit, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Asked once more after the deadline: a state that came during the last pause counts.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        between();
    }
    return true;
}

}  // namespace zd::test
