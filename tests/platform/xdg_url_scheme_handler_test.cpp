// The sign-in callback's scheme handler, registered with the real xdg-mime in a private home.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <glib.h>

#include "platform/linux/xdg/xdg_url_scheme_handler.h"
#include "support/services.h"
#include "support/shell_command.h"
#include "support/xdg_temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

// What a command printed, its errors left out.
std::string output(const std::string& command) { return test::run(command + " 2>/dev/null"); }

std::string queryDefault(const std::string& mimeType) { return output("xdg-mime query default " + mimeType); }

class XdgURLSchemeHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZD_REQUIRE_INSTALLED(std::system("command -v xdg-mime >/dev/null 2>&1") == 0, "xdg-mime (xdg-utils)");
        // No system-wide handlers: only what the test puts in its own folders counts.
        const char* dirs = std::getenv("XDG_DATA_DIRS");
        savedDataDirs = dirs ? std::optional<std::string>(dirs) : std::nullopt;
        setenv("XDG_DATA_DIRS", (home.path() / "system").c_str(), 1);
        fs::create_directories(home.dataHome() / "applications");
        program = executable("build/bin/ZantiqDictation");
    }
    void TearDown() override {
        if (savedDataDirs) setenv("XDG_DATA_DIRS", savedDataDirs->c_str(), 1);
        else unsetenv("XDG_DATA_DIRS");
    }
    fs::path executable(const std::string& name) {
        const fs::path path = home.path() / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Another copy's entry, made the scheme's default as its own start would have.
    void otherCopyHandles(const fs::path& otherProgram) {
        std::ofstream(home.dataHome() / "applications" / "other-copy.desktop")
            << "[Desktop Entry]\nType=Application\nName=Other\nExec=" << otherProgram.string()
            << " %u\nMimeType=x-scheme-handler/zantiqdictation;\n";
        ASSERT_EQ(std::system("xdg-mime default other-copy.desktop x-scheme-handler/zantiqdictation"), 0);
        ASSERT_EQ(queryDefault("x-scheme-handler/zantiqdictation"), "other-copy.desktop");
    }

    test::XdgTempDir home;
    std::optional<std::string> savedDataDirs;
    fs::path program;
};

TEST_F(XdgURLSchemeHandlerTest, RegistersTheRunningExecutableOnce) {
    XdgURLSchemeHandler handler(home.dataHome(), program);
    EXPECT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::registered);
    EXPECT_EQ(queryDefault("x-scheme-handler/zantiqdictation"),
              std::string(XdgURLSchemeHandler::kEntryId) + ".desktop");
    std::ifstream entry(handler.entryPath());
    std::stringstream text;
    text << entry.rdbuf();
    EXPECT_NE(text.str().find("\nExec=" + program.string() + " %u\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\nMimeType=x-scheme-handler/zantiqdictation;\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nNoDisplay=true\n"), std::string::npos);

    EXPECT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::alreadyRegistered);
    // A scheme that could break out of the entry or the command line is refused.
    EXPECT_EQ(handler.ensureRegistered("bad scheme\nExec=x"), URLSchemeHandler::Outcome::failed);
}

TEST_F(XdgURLSchemeHandlerTest, LeavesAnotherCopysHandlerUnlessItsProgramIsGone) {
    const fs::path installed = executable("usr/bin/ZantiqDictation");
    otherCopyHandles(installed);
    XdgURLSchemeHandler handler(home.dataHome(), program);
    EXPECT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::ownedByAnotherCopy);
    EXPECT_EQ(queryDefault("x-scheme-handler/zantiqdictation"), "other-copy.desktop");
    EXPECT_FALSE(fs::exists(handler.entryPath()));

    // The installed copy itself finds its own registration in place.
    EXPECT_EQ(XdgURLSchemeHandler(home.dataHome(), installed).ensureRegistered("zantiqdictation"),
              URLSchemeHandler::Outcome::alreadyRegistered);

    fs::remove(installed);
    EXPECT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::registered);
    EXPECT_EQ(queryDefault("x-scheme-handler/zantiqdictation"),
              std::string(XdgURLSchemeHandler::kEntryId) + ".desktop");
}

TEST(XdgURLSchemeHandlerExecTest, FindsTheProgramOfAnExecValue) {
    const auto fromPath = XdgURLSchemeHandler::programOf("sh -c x");
    ASSERT_TRUE(fromPath);
    EXPECT_TRUE(fromPath->is_absolute());
    EXPECT_EQ(fromPath->filename(), "sh");
    EXPECT_EQ(XdgURLSchemeHandler::programOf("\"/bin/sh\" %u"), std::optional<fs::path>("/bin/sh"));
    EXPECT_EQ(XdgURLSchemeHandler::programOf("/no/such/program %u"), std::nullopt);
    EXPECT_EQ(XdgURLSchemeHandler::programOf("relative/sh %u"), std::nullopt);
    EXPECT_EQ(XdgURLSchemeHandler::programOf(""), std::nullopt);
}

}  // namespace
}  // namespace zd

namespace zd {
namespace {

// The desktop portal (which browsers hand the scheme's links to) offers only the handlers GIO
// finds registered, and GIO finds them in the folders' desktop-file cache: a source run's entry and
// an installed one, on a machine without update-desktop-database, are both listed there, and a
// cache that was there keeps its other lines.
TEST_F(XdgURLSchemeHandlerTest, ListsTheHandlerInTheDesktopFileCacheTheDesktopPortalReads) {
    ZD_REQUIRE_SERVICE(!output("command -v gio").empty(), "gio (libglib2.0-bin)");
    const std::string registered = "gio mime x-scheme-handler/zantiqdictation | sed -n '/^Registered/,$p'";
    const fs::path cache = home.dataHome() / "applications" / "mimeinfo.cache";
    std::ofstream(cache) << "[MIME Cache]\ntext/plain=editor.desktop;\nx-scheme-handler/zantiqdictation=stale.desktop;\n";
    XdgURLSchemeHandler handler(home.dataHome(), program);
    ASSERT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::registered);
    std::ifstream in(cache);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[MIME Cache]\ntext/plain=editor.desktop;\nx-scheme-handler/zantiqdictation=" +
                              std::string(XdgURLSchemeHandler::kEntryId) + ".desktop;stale.desktop;\n");
    EXPECT_NE(output(registered).find(std::string(XdgURLSchemeHandler::kEntryId) + ".desktop"), std::string::npos)
        << output("gio mime x-scheme-handler/zantiqdictation");

    // The installed menu entry in a system folder that has no cache: the installed program lists it
    // in the user's.
    fs::remove(cache);
    fs::remove(handler.entryPath());
    const fs::path installed = executable("usr/bin/ZantiqDictation");
    fs::create_directories(home.path() / "system" / "applications");
    std::ofstream(home.path() / "system" / "applications" / "installed.desktop")
        << "[Desktop Entry]\nType=Application\nName=Installed\nExec=" << installed.string()
        << " %u\nMimeType=x-scheme-handler/zantiqdictation;\n";
    ASSERT_EQ(std::system("xdg-mime default installed.desktop x-scheme-handler/zantiqdictation"), 0);
    EXPECT_EQ(output(registered), "");
    EXPECT_EQ(XdgURLSchemeHandler(home.dataHome(), installed).ensureRegistered("zantiqdictation"),
              URLSchemeHandler::Outcome::alreadyRegistered);
    EXPECT_NE(output(registered).find("installed.desktop"), std::string::npos)
        << output("gio mime x-scheme-handler/zantiqdictation");
}

// The handler goes first on its scheme's list in the cache, whatever form the cache had: the other
// handlers of the scheme and the other types' lists stay, in the [MIME Cache] group as GIO reads it.
struct MimeCacheCase {
    const char* name;
    const char* before;  // the cache's text; none when there is no cache yet
    std::vector<std::string> others;  // the handlers listed after ours, in order
};

void PrintTo(const MimeCacheCase& row, std::ostream* out) { *out << row.name; }

class MimeCacheTest : public XdgURLSchemeHandlerTest, public ::testing::WithParamInterface<MimeCacheCase> {};

TEST_P(MimeCacheTest, PutsTheHandlerFirstAndKeepsTheRest) {
    const MimeCacheCase& c = GetParam();
    const fs::path cache = home.dataHome() / "applications" / "mimeinfo.cache";
    if (c.before) std::ofstream(cache) << c.before;
    XdgURLSchemeHandler handler(home.dataHome(), program);
    ASSERT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::registered);

    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, cache.c_str(), G_KEY_FILE_NONE, nullptr));
    const auto list = [file](const char* type) {
        std::vector<std::string> ids;
        gchar** listed = g_key_file_get_string_list(file, "MIME Cache", type, nullptr, nullptr);
        for (gchar** id = listed; id && *id; ++id) ids.emplace_back(*id);
        g_strfreev(listed);
        return ids;
    };
    std::vector<std::string> expected{std::string(XdgURLSchemeHandler::kEntryId) + ".desktop"};
    expected.insert(expected.end(), c.others.begin(), c.others.end());
    EXPECT_EQ(list("x-scheme-handler/zantiqdictation"), expected);
    if (c.before) {
        EXPECT_EQ(list("text/plain"), std::vector<std::string>{"editor.desktop"});
    }
    g_key_file_free(file);
    // Registered again, the cache stays as it is.
    std::ifstream in(cache);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(handler.ensureRegistered("zantiqdictation"), URLSchemeHandler::Outcome::alreadyRegistered);
    std::ifstream again(cache);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), written);
}

const MimeCacheCase kMimeCaches[] = {
    {"NoCacheYet", nullptr, {}},
    {"AlreadyListedLater",
     "[MIME Cache]\nx-scheme-handler/zantiqdictation=stale.desktop;com.zantiqdictation.ZantiqDictation.UrlHandler.desktop;\n"
     "text/plain=editor.desktop;\n",
     {"stale.desktop"}},
    // A header with a blank before it is a header all the same: the handler's list goes in the
    // MIME Cache group above it, not in that next group.
    {"IndentedNextHeader", "[MIME Cache]\ntext/plain=editor.desktop;\n [Added Associations]\ntext/html=browser.desktop;\n",
     {}},
    // Two groups of the same name are one: the scheme's handlers in the first stay listed.
    {"TwoGroups",
     "[MIME Cache]\nx-scheme-handler/zantiqdictation=earlier.desktop;\n\n[MIME Cache]\ntext/plain=editor.desktop;\n",
     {"earlier.desktop"}},
};

INSTANTIATE_TEST_SUITE_P(Caches, MimeCacheTest, ::testing::ValuesIn(kMimeCaches),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zd
