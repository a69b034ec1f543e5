/*
 * Implements Encrypter's AES-GCM seal and open on OpenSSL's EVP interface. The key is normalized
 * first, and its length picks the AES variant. encrypt writes nonce, ciphertext and tag into one
 * buffer sized up front, and decrypt splits that layout apart again. OpenSSL failures become
 * CipherError values that name the step and carry the queued library text.
 */
#include "foundation/encrypter.h"

#include <memory>
#include <string>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace zd {

namespace {

// Frees the cipher context on every return path, early failures included.
struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// normalizedKey yields only 16, 24 or 32 bytes, so the default branch is the 32-byte case.
const EVP_CIPHER* cipherFor(std::size_t keySize) {
    switch (keySize) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        default: return EVP_aes_256_gcm();
    }
}

// Builds "step: library text", or just the step when OpenSSL queued nothing. It then empties the
// queue so a later failure cannot report this one's error.
Error failure(const char* step) {
    unsigned long code = ERR_get_error();
    std::string detail = step;
    if (code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail += ": ";
        detail += text;
    }
    ERR_clear_error();
    return Error(CipherError{CipherError::underlyingFailure, detail});
}

}  // namespace

Encrypter::Bytes Encrypter::normalizedKey(const Bytes& key) {
    if (key.size() == 16 || key.size() == 24 || key.size() == 32) return key;
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(key.data(), key.size(), digest.data());
    return digest;
}

std::expected<Encrypter::Bytes, Error> Encrypter::encrypt(const Bytes& data, const Bytes& key) const {
    const Bytes k = normalizedKey(key);
    // Example: 5 bytes of data give 12 + 5 + 16 = 33 bytes, and the random nonce fills the first
    // 12.
    Bytes out(kNonceSize + data.size() + kTagSize);
    if (RAND_bytes(out.data(), static_cast<int>(kNonceSize)) != 1) return std::unexpected(failure("random nonce"));

    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The cipher is chosen first and the 12-byte nonce length set next. Key and nonce are given
    // last, because the nonce length must be known before the nonce arrives.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipherFor(k.size()), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), out.data()) != 1) {
        return std::unexpected(failure("seal setup"));
    }
    // Skipped for empty data; len then stays 0 and only the tag is produced.
    if (!data.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceSize, &len, data.data(), static_cast<int>(data.size())) != 1) {
        return std::unexpected(failure("seal"));
    }
    int tail = 0;
    // The tag is written right after the ciphertext, at offset 12 + data size.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceSize + len, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            out.data() + kNonceSize + data.size()) != 1) {
        return std::unexpected(failure("seal tag"));
    }
    return out;
}

std::expected<Encrypter::Bytes, Error> Encrypter::decrypt(const Bytes& sealed, const Bytes& key) const {
    const Bytes k = normalizedKey(key);
    if (sealed.size() < kNonceSize + kTagSize) return std::unexpected(Error(CryptoError{CryptoError::invalidDataSize}));
    const std::size_t cipherSize = sealed.size() - kNonceSize - kTagSize;
    const std::uint8_t* nonce = sealed.data();
    const std::uint8_t* cipher = sealed.data() + kNonceSize;
    Bytes tag(sealed.end() - kTagSize, sealed.end());

    Ctx ctx(EVP_CIPHER_CTX_new());
    Bytes plain(cipherSize);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipherFor(k.size()), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, k.data(), nonce) != 1) {
        return std::unexpected(failure("open setup"));
    }
    if (cipherSize > 0 && EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher, static_cast<int>(cipherSize)) != 1) {
        return std::unexpected(failure("open"));
    }
    // The expected tag must be set before the final call, because that call is where GCM compares
    // it.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
        return std::unexpected(failure("open tag"));
    }
    int tail = 0;
    // A failed final call means the tag did not match. The plaintext already written is discarded,
    // and the queued error is dropped instead of reported.
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) != 1) {
        ERR_clear_error();
        return std::unexpected(Error(CipherError{CipherError::authenticationFailure, ""}));
    }
    return plain;
}

}  // namespace zd
