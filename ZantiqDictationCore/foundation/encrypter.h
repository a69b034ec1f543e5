#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "foundation/crypto_error.h"
#include "runtime/error.h"

namespace zd {

// Seals and opens small values with AES-GCM under a caller's key. The sealed form is
// nonce (12 bytes, fresh for every seal) | ciphertext (as long as the plaintext) | tag (16 bytes),
// with no header and no additional authenticated data.
class Encrypter {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;

    Encrypter() = default;

    std::expected<Bytes, Error> encrypt(const Bytes& data, const Bytes& key) const;
    // CryptoError for input shorter than 28 bytes; CipherError for everything the cipher rejects.
    std::expected<Bytes, Error> decrypt(const Bytes& sealed, const Bytes& key) const;

    // Keys of 16, 24 or 32 bytes are used as they are; any other length (empty included) is
    // replaced by its SHA-256 digest.
    static Bytes normalizedKey(const Bytes& key);
};

}  // namespace zd
