#include "app/startup_error_text.hpp"

#include <gtest/gtest.h>

namespace loudnest {
namespace {

TEST(StartupErrorTextTest, ABindFailureNamesThePortAndEveryOtherErrorIsGeneric) {
    const Error bind("failed to bind 0.0.0.0:48100", "Address already in use (os error 98)", ErrorKind::BindFailed);
    EXPECT_EQ(startup_error_text(48100, bind),
              "PC Loudnest Sender가 이미 실행 중이거나 포트 48100가 사용 중입니다.\n\n"
              "작업 관리자에서 기존 PC Loudnest Sender를 종료한 뒤 다시 실행하세요.\n\n"
              "Details: failed to bind 0.0.0.0:48100: Address already in use (os error 98)");
    // Whatever the system's reason, and under any context added on top.
    const Error denied("failed to bind 0.0.0.0:80", "Permission denied (os error 13)", ErrorKind::BindFailed);
    EXPECT_TRUE(startup_error_text(80, denied.context("start-up"))
                    .starts_with("PC Loudnest Sender가 이미 실행 중이거나 포트 80가"));

    // An error that only mentions binding, such as a helper's line, is not a taken port.
    const Error helper("capture process exited: exit status: 1", "failed to bind audio tap");
    EXPECT_EQ(startup_error_text(48100, helper),
              "PC Loudnest Sender를 시작하지 못했습니다.\n\n"
              "Details: capture process exited: exit status: 1: failed to bind audio tap");
}

}  // namespace
}  // namespace loudnest
