#include "platform/linux/wayland/sway_config_bindings.h"

#include <wordexp.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <strings.h>

namespace zd {
namespace {

// Sway reads includes of includes; a loop of them ends here.
constexpr int kMaxIncludeDepth = 16;
// What a configuration may take, far above any written by hand: lines read (included files
// too), variables, the text of one file, and the bytes that replacing variables may produce in
// all (`set $a $a$a` doubles a value at every line). What lies beyond is ignored and said so.
constexpr size_t kMaxLines = 50'000;
constexpr size_t kMaxVariables = 512;
constexpr size_t kMaxBlockDepth = 32;
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;
constexpr size_t kMaxExpandedBytes = 4u << 20;
constexpr size_t kMaxNotes = 20;

std::string trim(const std::string& text) {
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

struct Token {
    size_t start = 0, end = 0;  // in the line, quotes included
    std::string text;           // without its quotes
};

// Splits a line at blanks outside quotes, the way sway splits a command's arguments.
std::vector<Token> tokens(const std::string& line) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        Token token;
        token.start = i;
        char quote = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                token.text += line[++i];
            } else if (quote) {
                if (c == quote) quote = 0;
                else token.text += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                token.text += c;
            }
        }
        token.end = i;
        out.push_back(std::move(token));
    }
    return out;
}

// A combination as sway compares them: the modifier mask and the keysyms, sorted.
struct Keys {
    unsigned modifiers = 0;
    std::vector<uint32_t> keysyms;  // key symbols, or key codes
    bool operator==(const Keys&) const = default;
};

// With `byCode` the keys are key codes ("Mod1+65"), else key symbols ("Mod1+space").
std::optional<Keys> keysOf(const std::string& combination, bool byCode) {
    static const std::pair<const char*, unsigned> kModifiers[] = {
        {"Shift", 1u << 0}, {"Lock", 1u << 1}, {"Control", 1u << 2}, {"Ctrl", 1u << 2}, {"Mod1", 1u << 3},
        {"Alt", 1u << 3},   {"Mod2", 1u << 4}, {"Mod3", 1u << 5},    {"Mod4", 1u << 6}, {"Mod5", 1u << 7}};
    Keys keys;
    std::istringstream parts(combination);
    for (std::string part; std::getline(parts, part, '+');) {
        if (part.empty()) return std::nullopt;
        bool modifier = false;
        for (const auto& [name, bit] : kModifiers) {
            if (strcasecmp(part.c_str(), name) == 0) {
                keys.modifiers |= bit;
                modifier = true;
                break;
            }
        }
        if (modifier) continue;
        if (byCode) {
            unsigned code = 0;
            const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), code);
            if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
            keys.keysyms.push_back(code);
            continue;
        }
        const xkb_keysym_t keysym = xkb_keysym_from_name(part.c_str(), XKB_KEYSYM_CASE_INSENSITIVE);
        if (keysym == XKB_KEY_NoSymbol) return std::nullopt;
        keys.keysyms.push_back(keysym);
    }
    if (keys.keysyms.empty()) return std::nullopt;
    std::sort(keys.keysyms.begin(), keys.keysyms.end());
    return keys;
}

// The text of a regular file; a folder (which the stream would throw on), a device or a file too
// large to be a configuration is not read.
std::optional<std::string> readFile(const std::filesystem::path& path, std::string& why) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        why = std::filesystem::is_directory(path, error) ? "it is a folder" : "it is not a readable file";
        return std::nullopt;
    }
    if (std::filesystem::file_size(path, error) > kMaxFileBytes) {
        why = "it is larger than a configuration can be";
        return std::nullopt;
    }
    why = "it cannot be read";
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files an include names: sway expands it like a shell word (home, variables, globs) but
// runs nothing, relative to the including file's folder.
std::vector<std::filesystem::path> includedFiles(std::string pattern, const std::filesystem::path& from) {
    std::vector<std::filesystem::path> files;
    if (pattern.empty()) return files;
    if (pattern[0] != '/' && pattern[0] != '~' && pattern[0] != '$') {
        if (!from.has_parent_path()) return files;  // beside a file whose folder is not known
        std::string folder;
        for (const char c : from.parent_path().string()) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '.' && c != '-' && c != '_')
                folder += '\\';
            folder += c;
        }
        pattern = folder + "/" + pattern;
    }
    wordexp_t words;
    if (wordexp(pattern.c_str(), &words, WRDE_NOCMD) != 0) return files;
    for (size_t i = 0; i < words.we_wordc; ++i) files.emplace_back(words.we_wordv[i]);
    wordfree(&words);
    return files;
}

}  // namespace

SwayConfigBindings SwayConfigBindings::parse(const std::string& text, const std::filesystem::path& path) {
    SwayConfigBindings config;
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(path, error);
    config.included_.insert(error ? path : canonical);
    config.read(text, path, 0);
    config.byLength_.clear();  // points into variables_, which a copy does not share
    return config;
}

void SwayConfigBindings::read(const std::string& text, const std::filesystem::path& path, int depth) {
    std::vector<std::string> blocks;  // the text each open block puts before its lines
    std::istringstream in(text);
    std::string pending;
    for (std::string raw; std::getline(in, raw);) {
        if (++lines_ > kMaxLines) {
            if (lines_ == kMaxLines + 1)
                note("lines after the first " + std::to_string(kMaxLines) + " (from " + path.string() + " on)");
            return;
        }
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        if (!pending.empty()) raw.erase(0, std::min(raw.size(), raw.find_first_not_of(" \t")));
        // A line ending in a backslash goes on on the next one.
        if (!raw.empty() && raw.back() == '\\') {
            raw.pop_back();
            pending += raw;
            continue;
        }
        const std::string current = trim(pending + raw);
        pending.clear();
        if (current.empty() || current[0] == '#') continue;
        if (current == "}") {
            if (!blocks.empty()) blocks.pop_back();
            continue;
        }
        const std::string full = blocks.empty() ? current : blocks.back() + " " + current;
        if (current.back() == '{') {
            if (blocks.size() >= kMaxBlockDepth) {
                note("a block in " + path.string() + ": blocks nest deeper than " + std::to_string(kMaxBlockDepth));
                return;
            }
            blocks.push_back(trim(full.substr(0, full.size() - 1)));
            continue;
        }
        line(full, path, depth);
    }
}

void SwayConfigBindings::note(std::string what) {
    if (ignored_.size() < kMaxNotes) ignored_.push_back(std::move(what));
    else ++moreIgnored_;
}

std::vector<std::string> SwayConfigBindings::ignored() const {
    auto notes = ignored_;
    if (moreIgnored_) notes.push_back(std::to_string(moreIgnored_) + " more");
    return notes;
}

std::optional<std::string> SwayConfigBindings::replaceVariables(const std::string& text) {
    if (variables_.empty() || text.find('$') == std::string::npos) return text;
    // The longest name first, so $mod does not take the start of $modifier.
    if (byLength_.size() != variables_.size()) {
        byLength_.clear();
        for (const auto& variable : variables_) byLength_.push_back(&variable);
        std::sort(byLength_.begin(), byLength_.end(), [](auto a, auto b) { return a->first.size() > b->first.size(); });
    }
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '$') {
            for (const auto* variable : byLength_) {
                if (text.compare(i, variable->first.size(), variable->first) == 0) {
                    if (expandedBytes_ + out.size() + variable->second.size() > kMaxExpandedBytes) return std::nullopt;
                    out += variable->second;
                    i += variable->first.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    expandedBytes_ += out.size();
    return out;
}

void SwayConfigBindings::line(const std::string& text, const std::filesystem::path& path, int depth) {
    auto words = tokens(text);
    if (words.empty()) return;
    if (words[0].text == "set") {
        if (words.size() < 3 || !words[1].text.starts_with('$')) return;
        const std::string& name = words[1].text;
        if (!variables_.contains(name) && variables_.size() >= kMaxVariables) {
            note("the variable " + name + " in " + path.string() + ": more than " + std::to_string(kMaxVariables) +
                 " variables");
            return;
        }
        auto value = replaceVariables(trim(text.substr(words[2].start)));
        if (!value) {
            note("the value of " + name + " in " + path.string() + ": its variables grow too large");
            return;
        }
        if (!variables_.contains(name)) byLength_.clear();  // a new name: the order is made again
        variables_[name] = std::move(*value);
        return;
    }
    const auto replaced = replaceVariables(text);
    if (!replaced) {
        note("a line of " + path.string() + ": its variables grow too large");
        return;
    }
    const std::string& expanded = *replaced;
    words = tokens(expanded);
    size_t at = 0;
    std::string mode = "default";
    if (words[0].text == "mode") {
        at = 1;
        if (at < words.size() && words[at].text == "--pango_markup") ++at;
        if (at >= words.size()) return;
        mode = words[at++].text;
    }
    if (at >= words.size()) return;
    if (words[at].text == "include" && at == 0 && words.size() > 1) {
        if (depth >= kMaxIncludeDepth) {
            note("an include in " + path.string() + ": includes nest deeper than " + std::to_string(kMaxIncludeDepth));
            return;
        }
        for (const auto& file : includedFiles(trim(expanded.substr(words[1].start)), path)) {
            std::error_code error;
            const auto canonical = std::filesystem::weakly_canonical(file, error);
            if (error || !included_.insert(canonical).second) continue;  // read already, as sway does
            std::string why;
            if (auto content = readFile(canonical, why)) read(*content, canonical, depth + 1);
            else note("the include of " + canonical.string() + " in " + path.string() + ": " + why);
        }
        return;
    }
    if (words[at].text == "input" && at == 0) {
        // A keyboard's keymap, as sway compiles it: `input <device> xkb_<setting> <value>`.
        if (words.size() >= 4 && words[2].text.starts_with("xkb_"))
            keyboardSettings_.push_back({words[1].text, words[2].text, words[3].text});
        return;
    }
    if (words[at].text != "bindsym" && words[at].text != "bindcode") return;
    Binding binding;
    binding.mode = mode;
    binding.byCode = words[at].text == "bindcode";
    for (++at; at < words.size() && words[at].text.starts_with("--"); ++at) {
        const std::string& flag = words[at].text;
        if (flag == "--release") binding.release = true;
        else if (flag == "--locked" || flag == "--inhibited" || flag == "--to-code" || flag.starts_with("--group") ||
                 (flag.starts_with("--input-device=") && flag != "--input-device=*"))
            binding.separate = true;
    }
    if (at + 1 >= words.size()) return;  // no combination or no command
    binding.combination = words[at].text;
    binding.command = trim(expanded.substr(words[at + 1].start));
    bindings_.push_back(std::move(binding));
}

std::optional<SwayConfigBindings::Binding> SwayConfigBindings::bindingReplacedBy(const std::string& combination,
                                                                                 const std::string& mode,
                                                                                 bool byCode) const {
    constexpr std::string_view kRelease = "--release ";
    const bool release = combination.starts_with(kRelease);
    const auto wanted = keysOf(release ? combination.substr(kRelease.size()) : combination, byCode);
    if (!wanted) return std::nullopt;
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
        if (binding->separate || binding->release != release || binding->byCode != byCode || binding->mode != mode)
            continue;
        if (keysOf(binding->combination, byCode) == wanted) return *binding;
    }
    return std::nullopt;
}

bool SwayConfigBindings::runsProgram(const std::string& command, const std::string& program, const std::string& option) {
    // Words of the command and of any quoted command line inside it (sh -c "...").
    std::vector<std::string> words;
    for (const auto& token : tokens(command))
        for (const auto& inner : tokens(token.text)) words.push_back(inner.text);
    if (words.empty() || words[0] != "exec") return false;
    auto found = std::find_if(words.begin(), words.end(), [&](const std::string& word) {
        return std::filesystem::path(word).filename() == program;
    });
    return found != words.end() && std::find(found + 1, words.end(), option) != words.end();
}

}  // namespace zd
