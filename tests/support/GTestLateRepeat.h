// A main for GoogleTest programs on simulated boards: tests that failed while
// the machine was loaded (see LateAnswers.h) are run again, a few times at
// most, and only their last outcome counts. When a failure had another cause
// nothing is run again.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "LateAnswers.h"

namespace pyl71test {

class LateFailures : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { watch_.emplace(); }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (!test.result()->Failed()) return;
        const std::string name = std::string(test.test_suite_name()) + "." + test.name();
        if (watch_ && watch_->Late()) {
            late_ += (late_.empty() ? "" : ":") + name;
        } else {
            other_ = true;
        }
    }
    // The filter that runs the late failures again, or "" when a failure had another cause.
    std::string repeatFilter() const { return other_ ? "" : late_; }

private:
    std::optional<LateWatch> watch_;
    std::string late_;
    bool other_ = false;
};

// Call after InitGoogleTest, instead of RUN_ALL_TESTS.
inline int RunAllTestsRepeatingLate() {
    int result = 0;
    for (int run = 1; run <= kLateAttempts; ++run) {
        auto* failures = new LateFailures;  // owned by the listener list
        auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
        listeners.Append(failures);
        result = RUN_ALL_TESTS();
        const std::string again = failures->repeatFilter();
        delete listeners.Release(failures);
        if (result == 0 || again.empty() || run == kLateAttempts) break;
        std::printf("The machine was loaded while these failed; once more: %s\n", again.c_str());
        GTEST_FLAG_SET(filter, again);
    }
    return result;
}

}  // namespace pyl71test
