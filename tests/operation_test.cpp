// SPDX-License-Identifier: Apache-2.0
// How an Operation tells its observer (the audit trail's hook) how it
// ended: once, for the outermost call, whatever is nested in it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics.hpp"
#include "last_error.hpp"

namespace snmpusers {
namespace {

struct Told {
    std::string operation;
    int result;
    SNMPUsersError code;
    std::string last_line;
};

class Recorder : public OperationObserver {
public:
    void operation_ended(const char* operation, int result, SNMPUsersError code,
                         const char* last_line) noexcept override {
        told.push_back({operation, result, code, last_line});
    }
    std::vector<Told> told;
};

int failing_call(const char* name, SNMPUsersError code, const char* line) {
    Operation operation(name);
    if (line != nullptr) {
        say("%s\n", line);
    }
    set_last_error(code);
    return operation.finish(-1);
}

TEST(Operation, TheOutermostCallTellsItsObserverOnceWithResultCodeAndLastLine) {
    Recorder outer, inner;
    ASSERT_TRUE(observe_next_operation(&outer));
    EXPECT_FALSE(observe_next_operation(&inner)) << "one observer waits at a time";
    testing::internal::CaptureStdout();
    {
        Operation operation("Outer");
        // A nested exported call: it cannot observe, and its end tells no one.
        EXPECT_FALSE(observe_next_operation(&inner));
        EXPECT_EQ(failing_call("Inner", SNMPUSERS_ERROR_NO_SUCH_USER, "Inner: first line"), -1);
        say("Outer: the last line\n");
        set_last_error(SNMPUSERS_ERROR_IO);
        EXPECT_EQ(operation.finish(-1), -1);
        EXPECT_EQ(operation.finish(-1), -1) << "finished twice, told once";
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(outer.told.size(), 1u);
    EXPECT_EQ(outer.told[0].operation, "Outer");
    EXPECT_EQ(outer.told[0].result, -1);
    EXPECT_EQ(outer.told[0].code, SNMPUSERS_ERROR_IO);
    EXPECT_EQ(outer.told[0].last_line, "Outer: the last line");
    EXPECT_TRUE(inner.told.empty());

    // The next call starts afresh: its own fallback line is its last line,
    // and a success is told with no line.
    ASSERT_TRUE(observe_next_operation(&inner));
    testing::internal::CaptureStdout();
    failing_call("Next", SNMPUSERS_ERROR_NONE, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(observe_next_operation(&inner));
    {
        Operation operation("Fine");
        operation.finish(0);
    }
    ASSERT_EQ(inner.told.size(), 2u);
    EXPECT_EQ(inner.told[0].last_line, "Next: a file could not be opened, read, parsed or written");
    EXPECT_EQ(inner.told[0].code, SNMPUSERS_ERROR_IO);
    EXPECT_EQ(inner.told[1].result, 0);
    EXPECT_EQ(inner.told[1].code, SNMPUSERS_ERROR_NONE);
    EXPECT_EQ(inner.told[1].last_line, "");
}

TEST(Operation, AnObserverThatStopsIsNotTold) {
    Recorder recorder;
    ASSERT_TRUE(observe_next_operation(&recorder));
    stop_observing(&recorder);
    {
        Operation operation("Unobserved");
        operation.finish(0);
    }
    EXPECT_TRUE(recorder.told.empty());
    Recorder next;
    EXPECT_TRUE(observe_next_operation(&next)) << "the place is free again";
    stop_observing(&next);
}

}  // namespace
}  // namespace snmpusers
