#pragma once

#include <filesystem>
#include <string>

namespace zd {

// Tells the user what happened to a dictation that did not end as text at the cursor.
class DictationNotifier {
public:
    struct Notice {
        std::string title;
        std::string body;
        // A file or folder the notice is about (a kept recording), which a notification may offer
        // to open; empty when there is none.
        std::filesystem::path location;
        // Something to know that asks for nothing: the desktop may let it go after a while. Any
        // other notice tells of a failure and stays until the user dismisses it.
        bool informational = false;
    };

    virtual ~DictationNotifier() = default;

    // Main thread.
    virtual void notify(const Notice& notice) = 0;
};

}  // namespace zd
