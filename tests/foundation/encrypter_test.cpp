/*
 * Tests Encrypter's sealed layout of nonce, ciphertext and tag. It checks that a known vector
 * opens, that each seal uses a fresh nonce, and that keys of other lengths are normalized through
 * SHA-256. It also checks that short or altered input is refused. The 12-byte nonce and the
 * 16-byte tag add 28 bytes to every sealed message.
 */
#include <gtest/gtest.h>

#include "foundation/encrypter.h"

#include <openssl/sha.h>

namespace zd {
namespace {

using Bytes = Encrypter::Bytes;

// Reads pairs of hex digits into bytes; a trailing odd digit is dropped.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Published GCM test case 3 (McGrew and Viega; AES-128, 96-bit IV, no additional data): the sealed layout
// nonce | ciphertext | tag opens to the published plaintext.
TEST(EncrypterTest, OpensThePublishedTestVector) {
    const Bytes key = hex("feffe9928665731c6d6a8f9467308308");
    const Bytes nonce = hex("cafebabefacedbaddecaf888");
    const Bytes plain = hex(
        "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const Bytes cipher = hex(
        "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985");
    const Bytes tag = hex("4d5c2af327cd64a62cf35abd2ba6fab4");
    // The three parts are joined in the order decrypt expects.
    auto opened = Encrypter().decrypt(concat({nonce, cipher, tag}), key);
    ASSERT_TRUE(opened) << opened.error().plainDescription();
    EXPECT_EQ(*opened, plain);
}

TEST(EncrypterTest, SealsWithFreshNoncesAndOpens) {
    Encrypter e;
    const Bytes key(32, 7);
    const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8};
    auto a = e.encrypt(plain, key);
    auto b = e.encrypt(plain, key);
    ASSERT_TRUE(a && b);
    // 36 bytes is 12 of nonce, 8 of ciphertext and 16 of tag. Sealing the same input twice gives
    // different outputs, which shows the nonce changes.
    EXPECT_EQ(a->size(), 36u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(e.decrypt(*a, key).value(), plain);

    auto empty = e.encrypt({}, key);
    ASSERT_TRUE(empty);
    // Even an empty message carries a nonce and a tag: 12 plus 16 gives 28.
    EXPECT_EQ(empty->size(), 28u);
    EXPECT_EQ(e.decrypt(*empty, key).value(), Bytes{});
}

TEST(EncrypterTest, KeyRule) {
    Encrypter e;
    const Bytes odd(20, 0x42);
    Bytes digest(32);
    SHA256(odd.data(), odd.size(), digest.data());
    // A 20-byte key is replaced by its SHA-256 digest, so sealing with either key and opening with
    // the other works.
    EXPECT_EQ(Encrypter::normalizedKey(odd), digest);
    EXPECT_EQ(e.decrypt(e.encrypt({9}, odd).value(), digest).value(), Bytes{9});
    EXPECT_EQ(e.decrypt(e.encrypt({9}, digest).value(), odd).value(), Bytes{9});

    const Bytes aes128(16, 1);
    // A 16-byte key is kept as it is, and an empty key still becomes 32 bytes, so it seals and
    // opens like any other key.
    EXPECT_EQ(Encrypter::normalizedKey(aes128), aes128);
    EXPECT_EQ(Encrypter::normalizedKey({}).size(), 32u);
    EXPECT_EQ(e.decrypt(e.encrypt({1, 2}, {}).value(), {}).value(), (Bytes{1, 2}));
}

TEST(EncrypterTest, ShortOrTamperedInputFails) {
    Encrypter e;
    // 27 bytes is one short of the 28 that the nonce and tag alone need.
    auto tooShort = e.decrypt(Bytes(27, 0), Bytes(32, 1));
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error(), Error(CryptoError{}));
    EXPECT_EQ(tooShort.error().userMessage(), "Invalid data size for decryption");

    const Bytes key(32, 3);
    auto sealed = e.encrypt({10, 20, 30}, key).value();
    // The lowest and the highest bit of every byte are flipped in turn, nonce and tag included;
    // every change must fail authentication.
    for (std::size_t byte = 0; byte < sealed.size(); ++byte) {
        for (int bit : {0, 7}) {
            Bytes changed = sealed;
            changed[byte] ^= static_cast<std::uint8_t>(1 << bit);
            auto opened = e.decrypt(changed, key);
            ASSERT_FALSE(opened) << byte;
            ASSERT_NE(opened.error().as<CipherError>(), nullptr) << byte;
            EXPECT_EQ(opened.error().as<CipherError>()->kind, CipherError::authenticationFailure);
        }
    }
    // Opening with a different key fails as well.
    EXPECT_FALSE(e.decrypt(sealed, Bytes(32, 4)));
}

}  // namespace
}  // namespace zd
