/*
 * Checks that HashVerificationService::calculateSHA256 returns lowercase hex SHA-256 digests
 * matching a one-shot OpenSSL hash, including files whose sizes sit around the service's read
 * chunk size, and that it returns nullopt for paths it cannot read. Each test writes its input
 * into a fresh temporary folder created in SetUp and deleted in TearDown.
 */
#include "foundation/hash_verification_service.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace zd {
namespace {

namespace fs = std::filesystem;

class HashVerificationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the folder apart from other test runs and other tests.
        dir_ = fs::temp_directory_path() / ("zd-hash-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the service reads it.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Hashes the whole buffer in one call to give the reference value that chunked reading must
    // reproduce.
    static std::string oneShotHex(const std::string& bytes) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
        char text[2 * SHA256_DIGEST_LENGTH + 1];
        for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
            // A size of 3 fits two hex digits plus the terminator; the last byte's terminator ends
            // the 64-character string.
            std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
        }
        return text;
    }

    fs::path dir_;
    HashVerificationService service_;
};

TEST_F(HashVerificationServiceTest, KnownDigestsAreLowerCaseHex) {
    EXPECT_EQ(service_.calculateSHA256(write("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(service_.calculateSHA256(write("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Files around the chunk boundary must hash exactly like the whole input in one piece: a lost or
// repeated chunk tail would only show here.
TEST_F(HashVerificationServiceTest, ChunkBoundariesGiveTheWholeFileDigest) {
    const auto chunk = static_cast<std::size_t>(service_.chunkSize);
    // Pins the chunk size to 10 MiB so the sizes below really straddle the boundary.
    ASSERT_EQ(chunk, 10'485'760u);
    // One byte short of a chunk, exactly one chunk, one byte over, and two full chunks plus a
    // 7-byte tail.
    for (const std::size_t size : {chunk - 1, chunk, chunk + 1, 2 * chunk + 7}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            // A varying byte pattern rather than zeros, so a dropped or repeated chunk changes the
            // digest.
            bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
        }
        SCOPED_TRACE(size);
        EXPECT_EQ(service_.calculateSHA256(write("model.bin", bytes)), oneShotHex(bytes));
    }
}

TEST_F(HashVerificationServiceTest, UnreadablePathsGiveNone) {
    // A missing file gives no digest rather than an error or a hash of nothing.
    EXPECT_EQ(service_.calculateSHA256(dir_ / "missing.bin"), std::nullopt);
    EXPECT_EQ(service_.calculateSHA256(dir_), std::nullopt);  // opens, but every read fails
}

}  // namespace
}  // namespace zd
