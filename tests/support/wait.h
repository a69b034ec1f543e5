#pragma once

#include <chrono>
#include <functional>

namespace zd::test {

// Asks `done` until it holds, every 10 ms, sleeping in between; false when `limit` passed first.
// For a state another thread or process brings about; work posted to a hand-driven main loop is
// waited for with ManualMainLoop::runUntil instead.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The same with `between` run between the questions instead of the sleep: it pumps the event
// loop that brings the state about (Qt's, GLib's), and sleeps briefly itself where that loop
// does not wait.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::function<void()>& between);

}  // namespace zd::test
