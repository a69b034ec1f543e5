/*
 * Encodes standard Base64 with OpenSSL's EVP block functions, derives the URL-safe form from it,
 * and decodes strictly, accepting only the canonical padded spelling.
 */
#include "platform/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace zd {

namespace {

bool inAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::string Base64::encode(std::span<const unsigned char> data) {
    // Keeps the encoded length within int range for EVP_EncodeBlock. An input that is too large
    // yields an empty string, the same as an empty input.
    if (data.size() > std::size_t(INT_MAX) / 4 * 3) return {};
    // Four characters for each started group of three bytes, plus room for the NUL. Five bytes,
    // for example, need 8 + 1.
    std::string out((data.size() + 2) / 3 * 4 + 1, '\0');  // EVP_EncodeBlock ends it with a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                        static_cast<int>(data.size()));
    // Drops the NUL. A negative count gives an empty string.
    out.resize(static_cast<std::size_t>(std::max(written, 0)));
    return out;
}

// Removes all trailing '=' and swaps '+' and '/' for '-' and '_'. decode requires a multiple of
// four characters and the standard alphabet, so this form does not go back through decode.
std::string Base64::encodeUrl(std::span<const unsigned char> data) {
    std::string out = encode(data);
    while (!out.empty() && out.back() == '=') out.pop_back();
    std::replace(out.begin(), out.end(), '+', '-');
    std::replace(out.begin(), out.end(), '/', '_');
    return out;
}

std::optional<std::vector<unsigned char>> Base64::decode(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() > std::size_t(INT_MAX)) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), inAlphabet)) return std::nullopt;
    // EVP_DecodeBlock writes three bytes for every four characters, padding included. "QQ==" gives
    // 3 bytes, which the trim below cuts to 1.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    if (EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) < 0)
        return std::nullopt;
    out.resize(out.size() - padding);
    // Bits past the data must be zero: another spelling of the same bytes is not accepted.
    if (encode(out) != text) return std::nullopt;
    return out;
}

}  // namespace zd
