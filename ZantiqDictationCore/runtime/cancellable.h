/*
 * Holds one cancel callback and runs it at most once. cancel() empties the slot before calling the
 * callback, a move leaves the source empty, and destruction cancels whatever is still held.
 */
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace zd {

// Ends a subscription when cancelled or destroyed. Move-only.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Cancellable(Cancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Cancellable& operator=(Cancellable&& other) noexcept {
        if (this != &other) {
            // Assigning over a live Cancellable first ends the subscription it held, so that
            // subscription is never left dangling.
            cancel();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { cancel(); }

    void cancel() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    bool active() const { return static_cast<bool>(cancel_); }
    // Moves this into the bag and leaves this inactive; the subscription then ends when the bag's
    // element is destroyed.
    void store(std::vector<Cancellable>& bag) { bag.push_back(std::move(*this)); }

private:
    std::function<void()> cancel_;
};

}  // namespace zd
