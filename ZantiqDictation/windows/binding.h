#pragma once

#include <functional>
#include <utility>

namespace zd {

// A read-write handle on a value that someone else owns (a view model's flag handed to a child
// view): the child reads and writes it without knowing where it lives.
template <class T>
class Binding {
public:
    Binding() = default;
    Binding(std::function<T()> get, std::function<void(T)> set) : get_(std::move(get)), set_(std::move(set)) {}

    T get() const { return get_ ? get_() : T{}; }
    void set(T value) const {
        if (set_) set_(std::move(value));
    }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

}  // namespace zd
