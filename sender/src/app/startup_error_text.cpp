/*
 * Picks one of two Korean messages by the error's kind; only a failed bind names the port, and
 * both finish with the error flattened to one line.
 */
#include "app/startup_error_text.hpp"

namespace loudnest {

std::string startup_error_text(std::uint16_t port, const Error& error) {
    const std::string details = error.one_line();
    if (error.kind() == ErrorKind::BindFailed) {
        return "PC Loudnest Sender가 이미 실행 중이거나 포트 " + std::to_string(port) +
               "가 사용 중입니다.\n\n작업 관리자에서 기존 PC Loudnest Sender를 종료한 뒤 다시 실행하세요.\n\nDetails: " +
               details;
    }
    return "PC Loudnest Sender를 시작하지 못했습니다.\n\nDetails: " + details;
}

}  // namespace loudnest
