// Moves across file systems that cannot fit, and the texts that tell the user so; writes and moves
// that never follow a link or replace what is there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "support/each_row.h"
#include "support/temp_dir.h"

namespace zd {
namespace {

namespace fs = std::filesystem;

TEST(FileSystemTest, SizesReadAsFileManagersShowThem) {
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 bytes"},        {1, "1 byte"},          {999, "999 bytes"},          {1000, "1.0 KB"},
        {1540, "1.5 KB"},      {999'949, "1000 KB"},   {999'950, "1.0 MB"},         {147'951'465, "148 MB"},
        {1'533'163'264, "1.5 GB"}, {std::uintmax_t(-1), "18447 PB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FileSystem::sizeText(bytes), text) << bytes;
}

// A model or a recording moved onto a disk it does not fit on: the copy is not started (it would
// fail half-way and name a temporary file), and the error names the folder and the space needed.
TEST(FileSystemTest, AMoveThatCannotFitNamesTheDiskAndTheSpaceNeeded) {
    test::TempDir from;
    const fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(from.path().c_str(), &a) != 0 || ::stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary folder";
    // Sparse: larger than the other disk can hold, without taking any of this one.
    const fs::path model = from / "ggml-huge.bin";
    std::ofstream(model).close();
    const std::uintmax_t size = fs::space(shm).available + (std::uintmax_t(1) << 30);
    fs::resize_file(model, size);
    const fs::path target = shm / ("zd-test-" + std::to_string(::getpid()) + "-model.bin");

    const auto moved = FileSystem::moveReplacing(model, target);
    ASSERT_FALSE(moved);
    EXPECT_TRUE(FileSystem::isNoSpace(moved.error()));
    const std::string text = moved.error().userMessage();
    EXPECT_TRUE(text.starts_with("There is not enough free space on the disk that holds /dev/shm: " +
                                 FileSystem::sizeText(size) + " is needed, "))
        << text;
    EXPECT_TRUE(text.ends_with(" is free. Free some space on that disk, then try again.")) << text;
    EXPECT_TRUE(fs::exists(model));
    EXPECT_FALSE(fs::exists(target));
    for (const auto& entry : fs::directory_iterator(shm))  // no partial copy left behind
        EXPECT_FALSE(entry.path().filename().string().starts_with(".zd-test-" + std::to_string(::getpid())));
}

std::string contentsOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A link in place of the file is replaced, not written through; the new file is the user's alone
// and nothing of the write is left beside it.
TEST(FileSystemTest, AReplacingWriteNeverFollowsALinkAndLeavesNothingBeside) {
    test::TempDir dir;
    const fs::path outside = dir.write("outside", "someone else's");
    fs::create_directory(dir / "folder");
    const fs::path target = dir / "folder" / "settings.json";
    fs::create_symlink(outside, target);
    ASSERT_TRUE(FileSystem::writeReplacing(target, "{}\n"));
    EXPECT_EQ(contentsOf(outside), "someone else's");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(contentsOf(target), "{}\n");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::filesStartingWith(dir / "folder", ""), std::vector<std::string>{"settings.json"});
}

// A folder opened as a link is refused; a move into a folder never takes a name that is there,
// on the same file system as across two.
TEST(FileSystemTest, AFolderIsNeverALinkAndAMoveInNeverReplaces) {
    test::TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_FALSE(FileSystem::Folder::open(dir / "link"));
    EXPECT_TRUE(FileSystem::Folder::open(dir / "link", FileSystem::Folder::Links::follow));
    auto folder = FileSystem::Folder::open(dir / "real");
    ASSERT_TRUE(folder);
    dir.write("real/taken.wav", "earlier");

    std::vector<fs::path> sources{dir.write("new.wav", "new")};
    if (struct stat a {}, b {}; ::stat(dir.path().c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev) {
        sources.push_back("/dev/shm/zd-test-" + std::to_string(::getpid()) + "-new.wav");
        std::ofstream(sources.back()) << "new";
    }
    for (const auto& source : sources) test::row(source.string(), [&] {
        const auto refused = folder->moveIn(source, "taken.wav");
        ASSERT_FALSE(refused);
        const auto* error = refused.error().as<SystemError>();
        EXPECT_TRUE(error && error->code == std::errc::file_exists);
        EXPECT_EQ(contentsOf(dir / "real" / "taken.wav"), "earlier");
        EXPECT_EQ(contentsOf(source), "new");
        ASSERT_TRUE(folder->moveIn(source, "free.wav"));
        EXPECT_FALSE(fs::exists(source));
        EXPECT_EQ(contentsOf(dir / "real" / "free.wav"), "new");
        ASSERT_TRUE(folder->remove("free.wav"));
    });
    EXPECT_EQ(test::filesStartingWith(dir / "real", ""), std::vector<std::string>{"taken.wav"});
}

}  // namespace
}  // namespace zd
