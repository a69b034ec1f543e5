#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "platform/key_event_source.h"
#include "platform/key_map.h"

namespace zd::test {

// A key source whose events the test emits by hand; it grabs what it is asked to unless the
// test has marked the combination as the desktop's.
class FakeKeySource : public KeyEventSource {
public:
    struct Shared {
        std::atomic<int> starts{0}, stops{0};
        std::atomic<bool> refuse{false};
        FakeKeySource* live = nullptr;
        // Main thread: combinations (key code, modifiers) another client holds, those the desktop's
        // configuration binds to a command of the user's, and ours.
        std::vector<std::pair<uint16_t, uint64_t>> desktopGrabs, userBindings, grabbed;
        int grabAttempts = 0;
    };
    explicit FakeKeySource(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    ~FakeKeySource() override {
        if (shared_->live == this) shared_->live = nullptr;
    }
    std::expected<void, Failure> start(EventHandler onEvent, InvalidationHandler onInvalidated) override {
        ++shared_->starts;
        if (shared_->refuse) return std::unexpected(Failure::noRecord);
        onEvent_ = std::move(onEvent);
        onInvalidated_ = std::move(onInvalidated);
        running_ = true;
        shared_->live = this;
        return {};
    }
    void stop() override {
        if (running_) ++shared_->stops;
        running_ = false;
        if (shared_->live == this) shared_->grabbed.clear();
    }
    bool isRunning() const override { return running_; }
    Grab grabKey(uint16_t keyCode, uint64_t modifiers) override {
        ++shared_->grabAttempts;
        const std::pair combination{keyCode, modifiers};
        if (!running_ || keyCode == KeyMap::keyCodeFn) return Grab::notGrabbable;
        if (std::ranges::find(shared_->desktopGrabs, combination) != shared_->desktopGrabs.end())
            return Grab::takenByDesktop;
        if (std::ranges::find(shared_->userBindings, combination) != shared_->userBindings.end())
            return Grab::boundByUser;
        shared_->grabbed.push_back(combination);
        return Grab::grabbed;
    }
    void ungrabKey(uint16_t keyCode, uint64_t modifiers) override {
        std::erase(shared_->grabbed, std::pair{keyCode, modifiers});
    }
    void emit(int type, uint16_t keyCode, uint64_t flags, bool autorepeat = false, bool heldElsewhere = false) {
        if (running_ && onEvent_) onEvent_(KeyEvent{type, keyCode, flags, autorepeat, heldElsewhere});
    }
    void breakConnection() {
        running_ = false;
        if (onInvalidated_) onInvalidated_();
    }

private:
    std::shared_ptr<Shared> shared_;
    EventHandler onEvent_;
    InvalidationHandler onInvalidated_;
    bool running_ = false;
};

}  // namespace zd::test
