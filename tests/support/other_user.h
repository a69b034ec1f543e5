#pragma once

// A second local account made by a test (useradd; removed with userdel at the end), whose
// commands run through setpriv: what another user of the machine can do to the user's files,
// sockets and listeners. Needs root, as in CI.

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "support/shell_command.h"

namespace zd::test {

// Output (stdout and stderr) and exit status of a shell command.
inline std::pair<std::string, int> shell(const std::string& command) {
    auto [output, status] = runCommand(command + " 2>&1");
    return {std::move(output), status};
}

inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A local account of the test's own, with no home and no login; gone at the end.
class OtherUser {
public:
    OtherUser() {
        name_ = "zdsec" + std::to_string(::getpid());
        if (shell("useradd --system --no-create-home --shell /usr/sbin/nologin " + name_).second != 0) return;
        if (const passwd* entry = ::getpwnam(name_.c_str())) uid_ = entry->pw_uid, gid_ = entry->pw_gid;
    }
    ~OtherUser() {
        if (uid_ >= 0) shell("userdel " + name_);
    }
    bool made() const { return uid_ > 0; }
    uid_t uid() const { return static_cast<uid_t>(uid_); }
    gid_t gid() const { return static_cast<gid_t>(gid_); }
    // Runs `command` in a shell as this user, with no groups of ours.
    std::pair<std::string, int> run(const std::string& command) const {
        return shell("setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                     " --clear-groups --inh-caps=-all -- sh -c " + quoted(command));
    }

private:
    std::string name_;
    long uid_ = -1;
    long gid_ = -1;
};

}  // namespace zd::test
