/*
 * Checks that RetryPause waits only after two failures in a row. The first failure of a run is
 * retried at once, each later failure waits the configured 100 ms, and a success starts the run
 * over.
 */
#include "desktop/network/RetryPause.hpp"

#include <gtest/gtest.h>

TEST(RetryPauseTest, OnlyARunOfFailuresPauses) {
    using std::chrono::milliseconds;
    RetryPause pause(milliseconds(100));
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(0));
    pause.failed();
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(0)) << "a single failure is tried again at once";
    pause.failed();
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(100));
    pause.failed();
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(100));
    pause.succeeded();
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(0));
    pause.failed();
    EXPECT_EQ(pause.beforeNextTry(), milliseconds(0));
}
