#include "engine/web_context_service.h"
#include "support/fake_element.h"

#include <gtest/gtest.h>


namespace zd {
namespace {

using test::FakeElement;

TEST(WebContextServiceTest, PageOrigin) {
    const std::vector<std::pair<AccessibleValue, std::optional<std::string>>> cases = {
        {AccessibleUrl{"https://example.com/path/page?q=1#frag"}, "https://example.com"},
        {AccessibleUrl{"http://example.com:8080/a"}, "http://example.com:8080"},
        {AccessibleUrl{"https://user:password@example.com/a"}, "https://example.com"},
        {AccessibleUrl{"https://user@example.com:443"}, "https://example.com:443"},
        {AccessibleUrl{"https://example.com/a@b"}, "https://example.com"},
        {AccessibleUrl{"http://[::1]:3000/x"}, "http://[::1]:3000"},
        {AccessibleUrl{"//cdn.example.com/lib.js"}, "https://cdn.example.com"},
        {std::string("https://docs.example.org/x"), "https://docs.example.org"},
        {AccessibleUrl{"https://example.com:/a"}, "https://example.com"},
        {AccessibleUrl{"file:///home/user/a.html"}, std::nullopt},
        {AccessibleUrl{"about:blank"}, std::nullopt},
        {std::string("example.com/path"), std::nullopt},
        {std::string("https://exa mple.com/"), std::nullopt},
        {std::string("https://example.com:80x/"), std::nullopt},
        {std::string("https://example.com:99999/"), std::nullopt},
        {std::string(""), std::nullopt},
        {true, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(std::holds_alternative<AccessibleUrl>(value) ? std::get<AccessibleUrl>(value).absoluteString
                     : std::holds_alternative<std::string>(value) ? std::get<std::string>(value) : "bool");
        EXPECT_EQ(WebContextService::pageOrigin(value), expected);
    }
}

TEST(WebContextServiceTest, FindsTheEnclosingWebArea) {
    auto accessibility = std::make_shared<AccessibilityService>(nullptr);
    WebContextService service(accessibility);

    auto web = FakeElement::make("AXWebArea");
    web->attributes["AXTitle"] = std::string("");
    auto group = FakeElement::make("AXGroup", web);
    auto link = FakeElement::make("AXLink", group);
    link->attributes["AXTitle"] = std::string("Read more");
    EXPECT_EQ(service.extract(link),
              (ContextMetadata{{"FocusedElementRole", "AXLink"}, {"FocusedElementAccessibleLabel", "Read more"}}));

    // Outside any web page, and a web area with nothing to say, give nothing.
    EXPECT_FALSE(service.extract(FakeElement::make("AXTextField", FakeElement::make("AXWindow"))));
    EXPECT_FALSE(service.extract(FakeElement::make("", FakeElement::make("AXWebArea"))));
    EXPECT_FALSE(service.extract(nullptr));
}

}  // namespace
}  // namespace zd
