#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "runtime/network_error.h"

namespace zd {

// What an error type offers: the English text shown to users, and the case written out for logs.
// The member check comes first: asking equality_comparable of an arbitrary type (a container's
// iterator, say) would look at Error's own operator== and recurse into this concept.
template <class E>
concept ErrorValue = requires(const E& e) {
    { e.userMessage() } -> std::convertible_to<std::string>;
    { e.plainDescription() } -> std::convertible_to<std::string>;
} && std::equality_comparable<E>;

// A type-erased error value: any ErrorValue, inspected with as<E>() and compared by type and value.
class Error {
public:
    template <ErrorValue E>
        requires(!std::same_as<std::decay_t<E>, Error>)
    Error(E value) : model_(std::make_shared<Model<std::decay_t<E>>>(std::move(value))) {}

    std::string userMessage() const { return model_->localized(); }
    std::string plainDescription() const { return model_->plain(); }
    const std::type_info& type() const { return model_->type(); }

    template <class E>
    const E* as() const {
        if (model_->type() != typeid(E)) return nullptr;
        return &static_cast<const Model<E>*>(model_.get())->value;
    }
    template <class E>
    bool is() const { return as<E>() != nullptr; }

    friend bool operator==(const Error& a, const Error& b) { return a.model_->equals(*b.model_); }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual std::string localized() const = 0;
        virtual std::string plain() const = 0;
        virtual const std::type_info& type() const = 0;
        virtual bool equals(const Concept& other) const = 0;
    };
    template <class E>
    struct Model final : Concept {
        explicit Model(E v) : value(std::move(v)) {}
        std::string localized() const override { return value.userMessage(); }
        std::string plain() const override { return value.plainDescription(); }
        const std::type_info& type() const override { return typeid(E); }
        bool equals(const Concept& other) const override {
            return other.type() == typeid(E) && static_cast<const Model<E>&>(other).value == value;
        }
        E value;
    };
    std::shared_ptr<const Concept> model_;
};

// A failed system call or file operation: its errno (or the filesystem library's code) and what was
// being done, for the user.
struct SystemError {
    std::error_code code;
    std::string message;

    std::string userMessage() const { return message; }
    std::string plainDescription() const {
        return std::string(code.category().name()) + " error " + std::to_string(code.value()) + " \"" + message + "\"";
    }
    bool operator==(const SystemError&) const = default;
};

}  // namespace zd
