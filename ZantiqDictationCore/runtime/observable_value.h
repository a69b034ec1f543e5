#pragma once

#include <mutex>
#include <utility>

#include "runtime/subject.h"

namespace zd {

// An observable property. Every assignment is announced to subscribers BEFORE the new value is
// stored (subscribers that read the property while being told still see the old value), and equal
// values are announced too. A new subscriber is first given the current value.
template <class T>
class ObservableValue {
public:
    ObservableValue() = default;
    ObservableValue(T initial) : value_(std::move(initial)) {}
    ObservableValue(const ObservableValue&) = delete;
    ObservableValue& operator=(const ObservableValue&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    T operator()() const { return get(); }
    operator T() const { return get(); }

    void set(T value) {
        willChange_.send(value);
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    ObservableValue& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Subscribes; the handler gets the current value now and every later assignment.
    Cancellable sink(typename Subject<T>::Handler handler) {
        T current = get();
        handler(current);
        return willChange_.sink(std::move(handler));
    }
    // Subscribes to later assignments only.
    Cancellable onChange(typename Subject<T>::Handler handler) { return willChange_.sink(std::move(handler)); }

private:
    mutable std::mutex mutex_;
    T value_{};
    Subject<T> willChange_;
};

}  // namespace zd
