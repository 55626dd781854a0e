/*
 * Wraps errors in layers of context and checks that the texts list the outermost message first and
 * that the kind set at the bottom is kept.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

TEST(ErrorTest, ReportNumbersTwoOrMoreCauses) {
    const Error inner("Address already in use (os error 98)");
    // The cause nearest to the outer message gets number 0. A single cause is printed without a
    // number, as the reports in the configuration tests show.
    const Error two = inner.context("failed to bind 0.0.0.0:48100").context("failed to start");
    EXPECT_EQ(
        two.report(),
        "failed to start\n\nCaused by:\n    0: failed to bind 0.0.0.0:48100\n    1: Address already in use (os error 98)");
    EXPECT_EQ(two.one_line(), "failed to start: failed to bind 0.0.0.0:48100: Address already in use (os error 98)");
    EXPECT_EQ(Error("plain").report(), "plain");
}

TEST(ErrorTest, TheKindOfFailureSurvivesEveryContext) {
    const Error bind("failed to bind 0.0.0.0:48100", "Address already in use (os error 98)", ErrorKind::BindFailed);
    EXPECT_EQ(bind.context("failed to start").context("start-up").kind(), ErrorKind::BindFailed);
    // An error built without a kind counts as Other.
    EXPECT_EQ(Error("plain").context("outer").kind(), ErrorKind::Other);
}

}  // namespace
}  // namespace loudnest
