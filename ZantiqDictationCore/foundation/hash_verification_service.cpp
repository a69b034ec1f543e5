#include "foundation/hash_verification_service.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace zd {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }  // a failed close is ignored
};

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<std::string> HashVerificationService::calculateSHA256(const std::filesystem::path& file) const {
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "rb"));
    if (!handle) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        return std::nullopt;
    }

    std::vector<unsigned char> buffer(static_cast<std::size_t>(chunkSize));
    for (;;) {
        // fread keeps reading until the chunk is full, the file ends or a read fails, so a short
        // read from a slow file system is never mistaken for the end of the file.
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), handle.get());
        if (std::ferror(handle.get())) {
            return std::nullopt;  // e.g. a directory (EISDIR) or an I/O error mid-file
        }
        if (count == 0) {
            break;
        }
        if (EVP_DigestUpdate(context.get(), buffer.data(), count) != 1) {
            return std::nullopt;
        }
        if (count < buffer.size()) {
            break;
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return std::nullopt;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace zd
