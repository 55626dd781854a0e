/*
 * Holds the Korean advice texts and picks one for a capture condition. The views point at string
 * literals, so a caller may keep the result for as long as the program runs.
 */
#include "service/pages/capture_hint.hpp"

namespace loudnest {
namespace {

constexpr std::string_view kPermissionHint =
    "macOS 설정에서 화면 및 시스템 오디오 녹음 권한을 허용한 뒤 앱을 다시 실행하세요.";
// Adjacent literals join with nothing between them, so the space that ends a piece keeps the words
// apart.
constexpr std::string_view kNoAudioBuffersHint =
    "화면 캡처 권한은 통과했지만 macOS가 시스템 오디오 버퍼를 제공하지 않고 있습니다. macOS 13에서는 "
    "BlackHole 같은 가상 오디오 출력 장치 또는 macOS 14.2 이상의 Core Audio Tap 방식이 필요합니다.";
constexpr std::string_view kVirtualDeviceHint =
    "macOS 13에서는 BlackHole 2ch 같은 가상 오디오 입력 장치가 필요합니다. 사운드 입력은 BlackHole 2ch로 "
    "두고, 사운드 출력은 실제 스피커로 유지한 뒤 PC Loudnest Sender를 다시 실행하세요.";
// For a sound server that does not answer: the user is told to start one or log in to a desktop
// session. The next text is for a server that stopped and did not come back.
constexpr std::string_view kNoSoundServerHint =
    "응답하는 사운드 서버가 없습니다. PulseAudio 또는 PipeWire를 시작하거나 데스크톱 세션에 로그인한 뒤 "
    "앱을 다시 실행하세요.";
constexpr std::string_view kSoundServerGoneHint =
    "사운드 서버가 중단된 뒤 다시 시작되지 않았습니다. 사운드 서버가 실행 중인지 확인한 뒤 앱을 다시 "
    "실행하세요.";
constexpr std::string_view kNoMonitorHint =
    "녹음할 오디오 출력 장치가 없습니다. 사운드 설정에서 출력 장치를 선택하거나 연결한 뒤 앱을 다시 "
    "실행하세요.";
// The environment variable is part of the instructions to the user, so its name and value here
// must stay in step with the code that reads it.
constexpr std::string_view kMonitorInputHint =
    "녹음할 루프백 입력이 없습니다. 자동 입력을 사용하면 스피커 출력의 모니터를 녹음합니다. 장치 입력을 쓰려면 "
    "사운드 설정에서 입력을 출력 장치의 모니터로 선택하거나 LOUDNEST_ALLOW_ANY_INPUT=1을 설정한 뒤 앱을 다시 "
    "실행하세요.";
constexpr std::string_view kStaleSenderHint =
    "이전 PC Loudnest Sender가 남아 있을 수 있습니다. 앱을 완전히 종료한 뒤 다시 실행하세요.";
constexpr std::string_view kDefaultHint = "PC에서 오디오를 재생 중인지 확인한 뒤 앱을 다시 실행하세요.";

}  // namespace

std::string_view capture_hint(CaptureCondition condition) {
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added condition.
    switch (condition) {
        case CaptureCondition::RecordingNotAllowed: return kPermissionHint;
        case CaptureCondition::NoSystemAudioBuffers: return kNoAudioBuffersHint;
        case CaptureCondition::VirtualInputNeeded: return kVirtualDeviceHint;
        case CaptureCondition::NoSoundServer: return kNoSoundServerHint;
        case CaptureCondition::SoundServerGone: return kSoundServerGoneHint;
        case CaptureCondition::NoMonitor: return kNoMonitorHint;
        case CaptureCondition::MonitorInputNeeded: return kMonitorInputHint;
        case CaptureCondition::InputEnded: return kStaleSenderHint;
        case CaptureCondition::Unknown: return kDefaultHint;
    }
    // Reached only for a value outside the listed enumerators; it keeps the function from ending
    // without a result.
    return kDefaultHint;
}

}  // namespace loudnest
