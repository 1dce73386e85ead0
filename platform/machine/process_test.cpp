/*
 * Runs real commands through machine::run_program and checks the exit status, both captured
 * streams, the fed input and the answer for a program that does not exist.
 */
#include "machine/process.h"

#include <gtest/gtest.h>

TEST(RunProgram, PassesArgumentsVerbatimAndCapturesStreams) {
    // A shell metacharacter in an argument stays one literal argument.
    auto r = machine::run_program({"printf", "%s|", "a b", "$(id);x"});
    // printf reuses its format while arguments remain, so each argument comes back followed by a
    // bar.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a b|$(id);x|");
}

TEST(RunProgram, FeedsInputAndReportsExitStatus) {
    auto r = machine::run_program({"sh", "-c", "cat; echo oops >&2; exit 3"}, "hello");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProgram, MissingProgramIsNotAnExitStatus) {
    auto r = machine::run_program({"no-such-program-here"});
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("not found"), std::string::npos);
}
