/*
 * Gathers metadata about a focused element inside a web page. extract climbs parent links, up to
 * 256 levels, to the nearest element whose role is "AXWebArea". It then reads that area's title
 * and URL and the focused element's role and label through the accessibility service. URLs pass
 * through originOfText, which keeps only scheme, host and port.
 */
#include "engine/web_context_service.h"

#include <cctype>

namespace zd {
namespace {

// Bounds the parent walk so that a very deep or looping parent chain still ends.
constexpr int kMaxAncestors = 256;

bool isSchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Parses the authority of an absolute ("scheme://...") or scheme-relative ("//...") URL text.
std::optional<std::string> originOfText(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (unsigned char c : text) {
        // A URL text holds no white space or control characters; such a text is no URL at all.
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    std::string scheme;
    std::size_t pos = 0;
    // A scheme needs a leading letter and a ':'. Without one, pos stays 0 and the text itself must
    // start with "//".
    if (std::isalpha(static_cast<unsigned char>(text[0]))) {
        std::size_t i = 1;
        while (i < text.size() && isSchemeChar(text[i])) ++i;
        if (i < text.size() && text[i] == ':') {
            scheme = text.substr(0, i);
            pos = i + 1;
        }
    }
    // pos is at most text.size() here, so compare is safe. A text like "mailto:x" has no "//" and
    // yields none.
    if (text.compare(pos, 2, "//") != 0) return std::nullopt;  // no authority, so no host
    pos += 2;
    std::size_t end = text.find_first_of("/?#", pos);
    std::string authority = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Credentials ("user:password@") never leave this function.
    if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);

    std::string host;
    std::string port;
    // Bracketed IPv6 literal: "[::1]:8080" gives host "[::1]" and port "8080". Anything after ']'
    // other than a ':' rejects the text.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = authority.substr(0, close + 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        // The last colon splits host from port: "example.com:443" gives "example.com" and "443".
        // With no colon, substr(0, npos) keeps the whole authority as the host.
        auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (host.empty() || host == "[]") return std::nullopt;
    // A scheme-relative text such as "//example.com" is given "https".
    std::string origin = (scheme.empty() ? std::string("https") : scheme) + "://" + host;
    if (!port.empty()) {
        // At most five digits keeps number from overflowing. Leading zeros are normalised, so
        // "08080" becomes ":8080". A bare trailing colon ("host:") leaves port empty and adds no
        // port.
        if (port.size() > 5) return std::nullopt;
        long number = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
            number = number * 10 + (c - '0');
        }
        if (number > 65535) return std::nullopt;
        origin += ":" + std::to_string(number);
    }
    return origin;
}

}  // namespace

WebContextService::WebContextService(std::shared_ptr<AccessibilityServiceProtocol> accessibilityService)
    : accessibilityService_(std::move(accessibilityService)) {}

std::optional<std::string> WebContextService::pageOrigin(const AccessibleValue& value) {
    // The value may be a URL object or a plain string. Any other alternative yields none.
    if (auto* url = std::get_if<AccessibleUrl>(&value)) return originOfText(url->absoluteString);
    if (auto* text = std::get_if<std::string>(&value)) return originOfText(*text);
    return std::nullopt;
}

std::optional<std::string> WebContextService::label(AccessibilityServiceProtocol& service, const AccessiblePtr& element) {
    if (auto title = service.attribute<std::string>(element, AccessibleProperty::title); title && !title->empty()) return title;
    if (auto description = service.attribute<std::string>(element, AccessibleProperty::description);
        description && !description->empty())
        return description;
    return std::nullopt;
}

std::optional<ContextMetadata> WebContextService::extract(const AccessiblePtr& element) {
    if (!element || !accessibilityService_) return std::nullopt;
    AccessiblePtr webArea;
    AccessiblePtr node = element;
    for (int depth = 0; node && depth < kMaxAncestors; ++depth) {
        // A role that cannot be read is an empty optional, which compares unequal, so the walk
        // moves on to the parent.
        if (accessibilityService_->attribute<std::string>(node, AccessibleProperty::role) == "AXWebArea") {
            webArea = node;
            break;
        }
        node = accessibilityService_->parent(node);
    }
    if (!webArea) return std::nullopt;

    ContextMetadata context = ContextMetadata::object();
    // An empty or unreadable title adds no key, and the same holds for each key below.
    if (auto title = accessibilityService_->attribute<std::string>(webArea, AccessibleProperty::title); title && !title->empty())
        context["PageTitle"] = *title;
    if (auto url = accessibilityService_->attribute<AccessibleValue>(webArea, AccessibleProperty::url)) {
        if (auto origin = pageOrigin(*url)) context["PageURL"] = *origin;
    }
    if (auto role = accessibilityService_->attribute<std::string>(element, AccessibleProperty::role))
        context["FocusedElementRole"] = *role;
    if (auto text = label(*accessibilityService_, element)) context["FocusedElementAccessibleLabel"] = *text;
    // None rather than an empty object when not one attribute could be read.
    if (context.empty()) return std::nullopt;
    return context;
}

}  // namespace zd
