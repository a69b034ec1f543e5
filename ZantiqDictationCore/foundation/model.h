/*
 * Holds one catalogue entry as immutable values read from JSON, with an accessor for each and a
 * hookup to the JSON serializer. The identity accessor returns the file name, so two entries that
 * name the same file share an id.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/json_coding.h"

namespace zd {

// One speech model of the catalogue. Its identity is its file name.
class Model {
public:
    // Only downloadUrl has a default; every other field must be supplied.
    Model(std::string name, std::string languageSupport, std::int64_t size, bool isQuantized, std::string file,
          std::string hash, std::int64_t order, std::optional<std::string> downloadUrl = std::nullopt)
        : name_(std::move(name)),
          languageSupport_(std::move(languageSupport)),
          size_(size),
          isQuantized_(isQuantized),
          file_(std::move(file)),
          hash_(std::move(hash)),
          order_(order),
          downloadUrl_(std::move(downloadUrl)) {}

    // Returns file_, not a separate field, so id and file are always the same string.
    const std::string& id() const { return file_; }
    const std::string& name() const { return name_; }
    const std::string& languageSupport() const { return languageSupport_; }
    std::int64_t size() const { return size_; }
    bool isQuantized() const { return isQuantized_; }
    // File name under the application's models folder.
    const std::string& file() const { return file_; }
    // Expected SHA-256 digest of the file, hexadecimal.
    const std::string& hash() const { return hash_; }
    // Stored and serialized as given; nothing in this class interprets it.
    std::int64_t order() const { return order_; }
    const std::optional<std::string>& downloadUrl() const { return downloadUrl_; }

    static Model fromJSON(const Json& json);
    Json toJSON() const;

private:
    std::string name_;
    std::string languageSupport_;
    std::int64_t size_;
    bool isQuantized_;
    std::string file_;
    std::string hash_;
    std::int64_t order_;
    std::optional<std::string> downloadUrl_;
};

}  // namespace zd

ZD_JSON_SERIALIZER(zd::Model)
