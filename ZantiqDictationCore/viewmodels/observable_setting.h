#pragma once

#include <functional>
#include <utility>

#include "runtime/observable_value.h"

namespace zd {

// A published property with an action that runs after every assignment has been stored (equal
// values included): the settings a view model persists or applies whoever assigns them. Reads and
// subscriptions work as on ObservableValue.
template <class T>
class ObservableSetting {
public:
    using DidSet = std::function<void(const T& newValue)>;

    ObservableSetting() = default;
    ObservableSetting(T initial) : value_(std::move(initial)) {}
    ObservableSetting(const ObservableSetting&) = delete;
    ObservableSetting& operator=(const ObservableSetting&) = delete;

    // Installed once by the owner, in its constructor.
    void didSet(DidSet action) { didSet_ = std::move(action); }

    T get() const { return value_.get(); }
    T operator()() const { return get(); }
    operator T() const { return get(); }

    void set(T value) {
        value_.set(std::move(value));
        if (didSet_) didSet_(value_.get());
    }
    ObservableSetting& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    Cancellable sink(typename Subject<T>::Handler handler) { return value_.sink(std::move(handler)); }
    Cancellable onChange(typename Subject<T>::Handler handler) { return value_.onChange(std::move(handler)); }

private:
    ObservableValue<T> value_;
    DidSet didSet_;
};

}  // namespace zd
