#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/url_scheme_handler.h"

namespace zd {

// Registers the running executable as an x-scheme-handler: a hidden desktop entry of its own in
// $XDG_DATA_HOME/applications that names the executable, made the scheme's default with
// `xdg-mime default` and listed in the folder's desktop-file cache (the desktop portal reads only
// the cache), so it works from the build tree as well as installed, with or without
// update-desktop-database. A handler whose
// program exists and is another one (an installed copy, another checkout) keeps the scheme; the
// running instance still gets the callback, since every copy forwards it to the running one.
class XdgURLSchemeHandler final : public URLSchemeHandler {
public:
    static constexpr const char* kEntryId = "com.zantiqdictation.ZantiqDictation.UrlHandler";

    XdgURLSchemeHandler();
    XdgURLSchemeHandler(std::filesystem::path dataHome, std::filesystem::path executable);

    Outcome ensureRegistered(const std::string& scheme) override;

    std::filesystem::path entryPath() const;
    // The program an Exec value starts, found on PATH when it is not absolute; none when it does
    // not exist.
    static std::optional<std::filesystem::path> programOf(const std::string& exec);

private:
    // Puts `desktopId` first among the handlers of `mimeType` in the desktop-file cache of
    // $XDG_DATA_HOME/applications (mimeinfo.cache), where the desktop portal looks for them.
    bool listInMimeCache(const std::string& mimeType, const std::string& desktopId) const;

    std::filesystem::path dataHome_;
    std::filesystem::path executable_;
};

}  // namespace zd
