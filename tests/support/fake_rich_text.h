#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rich_text.h"

namespace zd::test {

// Imports HTML by dropping its tags; the plain text ends with the newline an HTML import leaves.
class FakeRichText final : public RichText {
public:
    bool failImport = false;
    bool failRTF = false;
    std::vector<std::string> imported;

    class Text final : public AttributedText {
    public:
        std::string plain;
        bool failRTF = false;
        std::string plainString() const override { return plain; }
        void removeTrailingNewlines() override {
            while (!plain.empty() && plain.back() == '\n') plain.pop_back();
        }
        std::optional<std::string> rtfData() const override {
            if (failRTF) return std::nullopt;
            return "{\\rtf1 " + plain + "}";
        }
    };

    std::unique_ptr<AttributedText> importHTML(const std::string& html) override {
        imported.push_back(html);
        if (failImport) return nullptr;
        auto text = std::make_unique<Text>();
        bool inTag = false;
        // Scanning starts at <body>, so head text such as a title is left out; without <body> the
        // whole string is scanned, and "<p>a</p>" gives "a".
        std::string body = html.substr(html.find("<body>") == std::string::npos ? 0 : html.find("<body>"));
        for (char c : body) {
            if (c == '<') inTag = true;
            else if (c == '>') inTag = false;
            else if (!inTag) text->plain += c;
        }
        // Two newlines, so removeTrailingNewlines has more than one to strip.
        text->plain += "\n\n";
        text->failRTF = failRTF;
        return text;
    }
};

}  // namespace zd::test
