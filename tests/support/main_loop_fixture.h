#pragma once

#include <gtest/gtest.h>

#include "support/main_loop.h"

namespace zd::test {

// Gives each test a fresh hand-driven main queue, returned to its previous binding afterwards.
class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override { loop = ManualMainLoop::install(); }
    void TearDown() override {
        loop->runUntilIdle();
        loop->uninstall();
    }
    std::shared_ptr<ManualMainLoop> loop;
};

}  // namespace zd::test
