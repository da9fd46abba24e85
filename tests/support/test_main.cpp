// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "sandbox.hpp"

// Runs GoogleTest only where sandbox::enter returns -1; otherwise its status ends the process.
int main(int argc, char** argv) {
    if (int status = sandbox::enter(argc, argv); status >= 0) {
        return status;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
