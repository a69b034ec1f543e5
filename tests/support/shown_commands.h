#pragma once

// Commands the program shows for the user to paste into a terminal (notices, the sign-in step's
// message, the hotkey notes, the login line): each on a line of its own after a line that ends in
// a colon, with only the words that need it quoted, never the whole command. These read them from
// the program's own text and run them through sh, as a terminal would, in a harmless form (--help
// in place of an option that would change the session).
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/shell_command.h"

namespace zd::test {

// What sh prints for `line` (stdout and stderr) and its exit status: `sh -c` takes the line as it
// stands.
inline std::pair<int, std::string> runInShell(const std::string& line) {
    auto [output, status] = runCommand(line + " 2>&1");
    return {status, std::move(output)};
}

// The words sh makes of `command`, one a line.
inline std::vector<std::string> wordsOf(const std::string& command) {
    const auto [status, output] = runInShell("set -- " + command + "; printf '%s\\n' \"$@\"");
    std::vector<std::string> words;
    if (status != 0) return words;
    size_t from = 0;
    for (size_t end; (end = output.find('\n', from)) != std::string::npos; from = end + 1)
        words.push_back(output.substr(from, end - from));
    return words;
}

// The lines of `text` that follow a line ending in a colon: the commands it shows.
inline std::vector<std::string> commandsIn(const std::string& text) {
    std::vector<std::string> commands;
    std::string previous;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(from, end - from);
        if (previous.ends_with(':') && !line.empty()) commands.push_back(line);
        previous = line;
        from = end + 1;
    }
    return commands;
}

// Runs `command` as shown, but for its last option, which becomes --help where it would change the
// session (--toggle, --quit, a start without one): a program of the project is named by its full
// path (a build's, or the installed one) and answers with its usage. Any other program
// (systemctl) is only read into its words.
inline void expectRunsAsShown(const std::string& command) {
    SCOPED_TRACE(command);
    EXPECT_EQ(command.find('"'), std::string::npos) << "a command in quotes";
    const auto words = wordsOf(command);
    ASSERT_FALSE(words.empty());
    const std::string program = std::filesystem::path(words.front()).filename().string();
    if (program != "ZantiqDictation" && program != "zd-standin" && program != "run") return;
    EXPECT_EQ(words.front().front(), '/');
    EXPECT_EQ(::access(words.front().c_str(), X_OK), 0) << words.front();
    std::string harmless = command;
    for (const std::string option : {" --toggle", " --quit"})
        if (harmless.ends_with(option)) harmless.resize(harmless.size() - option.size());
    const auto [status, output] = runInShell(harmless + " --help");
    EXPECT_EQ(status, 0) << output;
    const char* usage = program == "ZantiqDictation" ? "ZantiqDictation [OPTION]"
                        : program == "zd-standin"    ? "usage: zd-standin"
                                                     : "scripts/run [--models DIR]";
    EXPECT_NE(output.find(usage), std::string::npos) << output;
}

}  // namespace zd::test
