#pragma once

#include <functional>
#include <optional>

namespace zd {

// The tabs of the preferences window, stored by their integer raw value.
class PreferencesTab {
public:
    enum Value { general = 0, languages = 1, sound = 2, account = 3 };

    constexpr PreferencesTab(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // 0 to 3 name a tab; every other integer, negative ones included, names none.
    static constexpr std::optional<PreferencesTab> fromRawValue(long long raw) {
        if (raw < general || raw > account) return std::nullopt;
        return PreferencesTab(static_cast<Value>(raw));
    }
    constexpr int rawValue() const { return static_cast<int>(value_); }

private:
    Value value_;
};

}  // namespace zd

template <>
struct std::hash<zd::PreferencesTab> {
    std::size_t operator()(zd::PreferencesTab t) const noexcept { return std::hash<int>()(t.rawValue()); }
};
