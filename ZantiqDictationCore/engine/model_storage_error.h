#pragma once

#include <string>

namespace zd {

// Why no path can be given for a model file.
class ModelStorageError {
public:
    enum Code { invalidFileName, noApplicationSupportDirectory };

    ModelStorageError(Code code, std::string fileName = {}) : code_(code), fileName_(std::move(fileName)) {}

    Code code() const { return code_; }
    const std::string& fileName() const { return fileName_; }

    std::string userMessage() const;
    std::string plainDescription() const;
    bool operator==(const ModelStorageError&) const = default;

private:
    Code code_;
    std::string fileName_;
};

}  // namespace zd
