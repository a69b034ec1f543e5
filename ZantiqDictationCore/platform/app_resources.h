#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zd {

// The application's resources: the folder share/zantiq-dictation/ of the install (or of the build
// tree, which mirrors it), found relative to the running executable, and the application id.
class AppResources {
public:
    static constexpr const char* kApplicationId = "com.zantiqdictation.ZantiqDictation";

    AppResources(std::filesystem::path resourceDirectory, std::optional<std::string> applicationId);

    // The running program's resources. $ZD_RESOURCE_DIR, when set, names the resource folder instead
    // (a relocated install, or a test run from outside the build tree).
    static std::shared_ptr<AppResources> current();

    const std::filesystem::path& resourceDirectory() const { return resourceDirectory_; }
    const std::optional<std::string>& applicationId() const { return applicationId_; }

    // The regular file `name` + "." + `type` in the resource folder, or none.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

    // <executable dir>/../share/zantiq-dictation.
    static std::filesystem::path defaultResourceDirectory();

    // The command line that runs the program with `option` ("--toggle"), as the user is told to
    // bind it to a key: the absolute path of the program (this executable, or the program beside
    // it when a tool or test of the build tree asks), quoted for a shell where it needs it, since
    // a build's program is on no PATH. "ZantiqDictation <option>" when neither can be found.
    static std::string programCommand(const std::string& option);

private:
    std::filesystem::path resourceDirectory_;
    std::optional<std::string> applicationId_;
};

}  // namespace zd
