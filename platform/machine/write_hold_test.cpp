// The hold against ending signals: nested holds, and holds opened and
// closed by two calls, let a signal in only when the outermost one ends.
#include "machine/write_hold.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

volatile sig_atomic_t g_hangups = 0;
void OnHangup(int) { g_hangups = g_hangups + 1; }

class WriteHoldTest : public testing::Test {
protected:
    void SetUp() override {
        g_hangups = 0;
        struct sigaction a {};
        a.sa_handler = OnHangup;
        sigemptyset(&a.sa_mask);
        ASSERT_EQ(::sigaction(SIGHUP, &a, &old_), 0);
    }
    void TearDown() override { ::sigaction(SIGHUP, &old_, nullptr); }
    static bool HangupBlocked() {
        sigset_t now;
        pthread_sigmask(SIG_BLOCK, nullptr, &now);
        return sigismember(&now, SIGHUP) == 1;
    }

private:
    struct sigaction old_ {};
};

TEST_F(WriteHoldTest, OnlyTheOutermostHoldLetsTheSignalIn) {
    {
        machine::WriteHold outer;
        {
            machine::WriteHold inner;
            ::raise(SIGHUP);
        }
        EXPECT_EQ(g_hangups, 0) << "the inner hold's end let it in";
        machine::begin_write_hold();
        machine::end_write_hold();
        EXPECT_EQ(g_hangups, 0) << "a begin and end inside the hold let it in";
        EXPECT_TRUE(HangupBlocked());
    }
    EXPECT_EQ(g_hangups, 1);
    EXPECT_FALSE(HangupBlocked());

    // Two calls for a run, the per-write holds inside it.
    machine::begin_write_hold();
    for (int write = 0; write < 3; ++write) {
        machine::WriteHold each;
        if (write == 1) ::raise(SIGHUP);
    }
    EXPECT_EQ(g_hangups, 1) << "acted between two writes of the run";
    machine::end_write_hold();
    EXPECT_EQ(g_hangups, 2);
    EXPECT_FALSE(HangupBlocked());
}

// An end with no hold open changes nothing: the next hold still holds.
TEST_F(WriteHoldTest, AnUnmatchedEndLeavesLaterHoldsWhole) {
    machine::end_write_hold();
    EXPECT_FALSE(HangupBlocked());
    {
        machine::WriteHold h;
        EXPECT_TRUE(HangupBlocked());
        ::raise(SIGHUP);
        EXPECT_EQ(g_hangups, 0);
    }
    EXPECT_EQ(g_hangups, 1);
    EXPECT_FALSE(HangupBlocked());
}

}  // namespace
