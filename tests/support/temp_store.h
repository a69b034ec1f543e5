/*
 * Gives one test a private folder named from two random_device draws, made at construction and
 * removed with its contents at destruction, and hands out Settings stores kept in its defaults
 * subfolder.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/settings.h"

namespace zd::test {

// A private folder for one test, removed afterwards, with a settings store inside it.
class TempStore {
public:
    TempStore() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("zd-vm-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~TempStore() {
        std::error_code ec;
        // Owner permissions are given back to the folder first, so a test that took them away does
        // not keep remove_all from emptying it; errors from both calls go into ec and are dropped.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    TempStore(const TempStore&) = delete;
    TempStore& operator=(const TempStore&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::shared_ptr<Settings> defaults(const std::string& domain = "com.zantiqdictation.tests") const {
        return std::make_shared<Settings>(dir_ / "defaults", domain);
    }

private:
    std::filesystem::path dir_;
};

}  // namespace zd::test
