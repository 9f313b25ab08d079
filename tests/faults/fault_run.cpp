// Linked into each test program that runs against a faulty copy of the
// library under the plan in QUARN_FAULTS: says the plan before the cases
// and what was injected after them, fails a run whose plan should have
// fired and did not (it would prove nothing), and on any failure prints
// the line that replays it.
#include "fault_control.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class fault_run : public ::testing::Environment {
public:
    void SetUp() override {
        char plan[256];
        quarn_fault_plan_text(plan, sizeof plan);
        std::printf("faults: plan '%s'\n", plan);
        std::fflush(stdout);
    }

    void TearDown() override {
        char plan[256], summary[1024];
        quarn_fault_plan_text(plan, sizeof plan);
        quarn_fault_summary(summary, sizeof summary);
        std::printf("faults: %s\n", summary);
        faults::counts n;
        quarn_fault_counts(&n);
        std::uint64_t calls = 0, injected = 0;
        for (int c = 0; c < faults::CALLS; ++c) {
            calls += n.calls[c];
            for (int k = 0; k < faults::KINDS; ++k) injected += n.injected[c][k];
        }
        // A plan that failed no call never showed anything; the first call
        // it fails is known from the plan alone.
        const bool silent = n.first_failing != 0 && calls >= n.first_failing && injected == 0;
        EXPECT_FALSE(silent) << "the plan '" << plan << "' should have failed call "
                             << n.first_failing << " of " << calls << " and injected nothing";
        const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
        std::string failed;
        for (int s = 0; s < run.total_test_suite_count(); ++s) {
            const ::testing::TestSuite& suite = *run.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const ::testing::TestInfo& info = *suite.GetTestInfo(t);
                if (info.result()->Failed())
                    failed +=
                        std::string(failed.empty() ? "" : ":") + suite.name() + "." + info.name();
            }
        }
        if (!failed.empty() || silent) {
            char program[512] = "";
            const ssize_t len = readlink("/proc/self/exe", program, sizeof program - 1);
            program[len > 0 ? len : 0] = '\0';
            std::printf("faults: replay: QUARN_FAULTS='%s' %s --gtest_filter='%s'\n", plan, program,
                        failed.empty() ? "*" : failed.c_str());
        }
        std::fflush(stdout);
    }
};

::testing::Environment* const g_fault_run = ::testing::AddGlobalTestEnvironment(new fault_run);

}  // namespace
