// Moves across file systems that cannot fit, and the texts that tell the user so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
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

}  // namespace
}  // namespace zd
