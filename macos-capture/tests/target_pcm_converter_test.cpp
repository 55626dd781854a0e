/*
 * Tests the path from a captured sample buffer to interleaved stereo 48 kHz float bytes, then the
 * helpers below it. The fixture gives TargetPCMConverter a factory that logs each request for a
 * converter and each conversion, and that can be told to refuse or to fail. Tests read that log to
 * tell apart a direct interleave, a reused converter and a new one. The plain tests at the end
 * check error texts, output capacity, list copying and interleaving without the fixture.
 */
#include <gtest/gtest.h>

#include "capture_error.h"
#include "pcm_interleave.h"
#include "pcm_test_support.h"
#include "platform/standin/standin_audio_converter.h"
#include "platform/standin/standin_sample_buffer.h"
#include "sample_buffer_pcm.h"
#include "target_pcm_converter.h"

namespace loudnest::capture {
namespace {

using standin::StandinSampleBuffer;
using testing::floatsOf;

// GoogleTest builds a new fixture for each test, so the log and any kept converter start empty.
// The factory is declared before the converter because members are built in order and the
// converter's initializer takes it.
class TargetPCMConverterTest : public ::testing::Test {
protected:
    standin::StandinAudioConverterFactory converters;
    TargetPCMConverter converter{converters};

    // The constant 0.1 and 0.2 planes differ from what the logged converter writes, so a test can
    // tell converted output from input passed along.
    static StandinSampleBuffer stereo44100(std::size_t frames) {
        return StandinSampleBuffer::planarFloat(44100, {std::vector<float>(frames, 0.1f), std::vector<float>(frames, 0.2f)});
    }

    // Returns the kind so that a test can compare it in one line. Exceptions of other types are
    // not caught here and fail the test by themselves.
    CaptureError::Kind kindThrownBy(const StandinSampleBuffer& buffer) {
        try {
            converter.convertToTargetPCM(buffer);
        } catch (const CaptureError& error) {
            return error.kind();
        }
        // ADD_FAILURE records the failure but does not leave the function, so a value must still
        // be returned; it carries no meaning.
        ADD_FAILURE() << "no CaptureError thrown";
        return CaptureError::Kind::bufferAllocationFailed;
    }
};

// The input already has the target's rate, sample type and channel count and only its layout
// differs. Frame i must give left[i] then right[i], and the empty log proves that no converter was
// asked for.
TEST_F(TargetPCMConverterTest, TargetFormatIsInterleavedWithoutAConverter) {
    const auto buffer = StandinSampleBuffer::planarFloat(48000, {{0.1f, 0.2f, 0.3f}, {-0.1f, -0.2f, -0.3f}});
    EXPECT_EQ(floatsOf(converter.convertToTargetPCM(buffer)), (std::vector<float>{0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f}));
    EXPECT_TRUE(converters.log->made.empty());
}

// The two buffers are built separately, so their descriptions are equal in value but are not the
// same object. One entry in the log for two conversions shows that equality is what keeps the
// converter.
TEST_F(TargetPCMConverterTest, KeepsTheConverterWhileTheFormatDescriptionStaysEqual) {
    const auto first = converter.convertToTargetPCM(stereo44100(1024));
    converter.convertToTargetPCM(stereo44100(1024));

    // An ASSERT, because front() on an empty list would be undefined.
    ASSERT_EQ(converters.log->made.size(), 1u);
    const auto& [from, to] = converters.log->made.front();
    EXPECT_EQ(from, *PcmFormat::make(CommonFormat::float32, 44100, 2, false));
    // The converter's output is planar too (last argument false); interleaving is a separate step
    // after it.
    EXPECT_EQ(to, *PcmFormat::make(CommonFormat::float32, 48000, 2, false));
    ASSERT_EQ(converters.log->conversions.size(), 2u);
    for (const auto& conversion : converters.log->conversions) {
        // 1024 x 48000 / 44100 = 1114.55..., truncated, plus 16.
        EXPECT_EQ(conversion.outputCapacity, 1130u);
        // The input goes over once; the second ask gets nothing.
        EXPECT_EQ(conversion.inputFrames, 1024u);
        EXPECT_EQ(conversion.inputCalls, 2);
    }
    // The converter's planes come out left then right.
    ASSERT_EQ(first.size(), 1130u * 8);
    // These are the converter's values, not the input's 0.1 and 0.2. Left and right alternate, so
    // index 0 is frame 0 left and index 1 is frame 0 right, each frame taking two 4-byte floats.
    EXPECT_EQ(floatsOf(first)[0], 0.25f);
    EXPECT_EQ(floatsOf(first)[1], -0.5f);
}

// Rate and channel count stay the same while sample type and layout change, which must be enough
// to replace the converter. The third call repeats the second format and must add no entry.
TEST_F(TargetPCMConverterTest, MakesANewConverterWhenTheFormatDescriptionChanges) {
    converter.convertToTargetPCM(stereo44100(512));
    // 1024 interleaved samples over two channels are 512 frames.
    converter.convertToTargetPCM(StandinSampleBuffer::interleaved(CommonFormat::int16, 44100, 2, std::vector<float>(1024)));
    converter.convertToTargetPCM(StandinSampleBuffer::interleaved(CommonFormat::int16, 44100, 2, std::vector<float>(1024)));
    ASSERT_EQ(converters.log->made.size(), 2u);
    EXPECT_EQ(converters.log->made[1].first, *PcmFormat::make(CommonFormat::int16, 44100, 2, true));
}

// A refusal must not be remembered: the same format succeeds as soon as the factory agrees.
TEST_F(TargetPCMConverterTest, ARefusedConverterFailsThatBufferAndIsTriedAgainWithTheNext) {
    converters.refuseToMake = true;
    EXPECT_EQ(kindThrownBy(stereo44100(64)), CaptureError::Kind::converterUnavailable);
    converters.refuseToMake = false;
    // 64 x 48000 / 44100 is 69.66, truncated to 69; with 16 added that is 85 frames, or 680 bytes.
    EXPECT_EQ(converter.convertToTargetPCM(stereo44100(64)).size(), (std::size_t(64 * 48000 / 44100) + 16) * 8);
    // The log counts requests, so the refused one is in it beside the one that succeeded.
    EXPECT_EQ(converters.log->made.size(), 2u);
}

// A failure inside the conversion keeps its own type, code and text, unlike a refusal to make the
// converter, which becomes a CaptureError.
TEST_F(TargetPCMConverterTest, PassesTheConvertersOwnErrorThrough) {
    converters.conversionFailure = PlatformError("converter", -50, "bad parameter");
    try {
        converter.convertToTargetPCM(stereo44100(64));
        FAIL() << "nothing thrown";
    } catch (const CaptureError&) {
        FAIL() << "wrapped in a CaptureError";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.localizedDescription(), "bad parameter");
        EXPECT_EQ(error.code(), -50);
    }
}

// Each case takes a good 8-frame buffer and breaks one thing, so the kind reported can only come
// from that step. Platform statuses must arrive unchanged; failures found without one carry 0.
TEST_F(TargetPCMConverterTest, ThrowsTheCaptureErrorOfTheStepThatFailed) {
    auto noDescription = stereo44100(8);
    noDescription.description.reset();

    // The description itself is still there and only its stream part is missing, which has a kind
    // of its own.
    auto videoDescription = stereo44100(8);
    videoDescription.description->streamDescription.reset();

    auto compressed = stereo44100(8);
    compressed.description->streamDescription->formatID = fourCharCode("aac ");

    auto twentyFourBit = stereo44100(8);
    // Still linear PCM by its format ID, so this reaches the check on sample size rather than the
    // one on the ID.
    twentyFourBit.description->streamDescription->bitsPerChannel = 24;
    twentyFourBit.description->streamDescription->formatFlags = formatFlag::isSignedInteger;

    auto sizeQueryFails = stereo44100(8);
    sizeQueryFails.listSizeStatus = -12731;

    auto emptyList = stereo44100(8);
    // The size query succeeds here, so the kind is the same as for a failed query but the status
    // stays 0.
    emptyList.listSize = 0;

    auto listReadFails = stereo44100(8);
    listReadFails.listStatus = -12737;

    auto negativeFrames = stereo44100(8);
    negativeFrames.frames = -1;

    auto tooManyFrames = stereo44100(8);
    // 2^33 has only zeros in its low 32 bits, so a plain narrowing would turn it into 0 frames and
    // hide the error.
    tooManyFrames.frames = std::int64_t(1) << 33;

    const struct {
        const char* name;
        const StandinSampleBuffer& buffer;
        CaptureError::Kind kind;
        PlatformStatus status;
    } cases[] = {
        {"no format description", noDescription, CaptureError::Kind::missingFormatDescription, 0},
        {"no stream description", videoDescription, CaptureError::Kind::missingStreamDescription, 0},
        {"not linear PCM", compressed, CaptureError::Kind::unsupportedSourceFormat, 0},
        {"24-bit integers", twentyFourBit, CaptureError::Kind::unsupportedSourceFormat, 0},
        {"size query fails", sizeQueryFails, CaptureError::Kind::audioBufferListUnavailable, -12731},
        {"list of size 0", emptyList, CaptureError::Kind::audioBufferListUnavailable, 0},
        {"list read fails", listReadFails, CaptureError::Kind::audioBufferListUnavailable, -12737},
        {"negative frame count", negativeFrames, CaptureError::Kind::bufferAllocationFailed, 0},
        {"frame count beyond 32 bits", tooManyFrames, CaptureError::Kind::bufferAllocationFailed, 0},
    };
    // Failures are recorded without leaving the loop, and the name streamed into each message
    // tells which case it was.
    for (const auto& c : cases) {
        try {
            converter.convertToTargetPCM(c.buffer);
            ADD_FAILURE() << c.name << ": nothing thrown";
        } catch (const CaptureError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.name;
            EXPECT_EQ(error.status(), c.status) << c.name;
        }
    }
    // Every one of these failures must come before a converter is requested.
    EXPECT_TRUE(converters.log->made.empty());
}

// Pins the number of each kind, so reordering the enumerators fails here: the number is part of
// the text people see.
TEST(CaptureErrorText, IsThePlatformsGenericTextWithTheCasePositionAsCode) {
    const struct {
        CaptureError::Kind kind;
        int code;
    } cases[] = {
        {CaptureError::Kind::audioBufferListUnavailable, 0}, {CaptureError::Kind::missingFormatDescription, 1},
        {CaptureError::Kind::missingStreamDescription, 2},   {CaptureError::Kind::unsupportedSourceFormat, 3},
        {CaptureError::Kind::unsupportedTargetFormat, 4},    {CaptureError::Kind::converterUnavailable, 5},
        {CaptureError::Kind::bufferAllocationFailed, 6},
    };
    for (const auto& c : cases) {
        // The status of -1 must show up neither in the code nor in the text.
        const CaptureError error(c.kind, -1);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.localizedDescription(), "The operation couldn\u2019t be completed. "
                                                "(LoudnestMacOSCapture.CaptureError error " +
                                                    std::to_string(c.code) + ".)");
    }
}

// Halving works like raising: 1000 frames at 96000 Hz give 500 + 16. No input still gets the 16
// spare frames. 4000000000 frames at 8000 Hz would need 24000000000, more than 32 bits hold, so
// there is no value.
TEST(TargetOutputCapacity, TruncatesTheRatioAndAddsSixteen) {
    EXPECT_EQ(targetOutputCapacity(1024, 44100), 1130u);
    EXPECT_EQ(targetOutputCapacity(0, 44100), 16u);
    EXPECT_EQ(targetOutputCapacity(1000, 96000), 516u);
    EXPECT_EQ(targetOutputCapacity(4000000000u, 8000), std::nullopt);
}

// Three planar channels of 4 float frames have 16 bytes each. The first source offers 32 bytes and
// is cut to 16; the second offers 8, so its destination's byte size shrinks to 8 and the bytes
// after them stay zero.
TEST(CopySourceList, CopiesWhatBothSidesHoldAndSkipsBuffersWithoutMemory) {
    auto destination = PcmBuffer::make(*PcmFormat::make(CommonFormat::float32, 48000, 3, false), 4);
    destination->setFrameLength(4);
    const std::vector<std::uint8_t> longer(32, 0x11);
    const std::vector<std::uint8_t> shorter(8, 0x22);
    const SourceAudioBuffer sources[] = {{1, 32, longer.data()}, {1, 8, shorter.data()}};

    copy(sources, *destination);
    const auto list = destination->audioBufferList();
    EXPECT_EQ(list[0].byteSize, 16u);
    EXPECT_EQ(list[0].data[15], 0x11);
    EXPECT_EQ(list[1].byteSize, 8u);
    EXPECT_EQ(list[1].data[7], 0x22);
    EXPECT_EQ(list[1].data[8], 0x00);
    // Past the shorter list: untouched.
    EXPECT_EQ(list[2].byteSize, 16u);
    EXPECT_EQ(list[2].data[0], 0x00);

    // A size without memory must be skipped whole: the destination keeps its 16 bytes instead of
    // taking a new size.
    const SourceAudioBuffer missing[] = {{1, 32, nullptr}};
    auto untouched = PcmBuffer::make(*PcmFormat::make(CommonFormat::float32, 48000, 1, false), 4);
    untouched->setFrameLength(4);
    copy(missing, *untouched);
    EXPECT_EQ(untouched->audioBufferList()[0].byteSize, 16u);
}

// The output is stereo even for one channel, so each mono sample appears as both left and right. A
// buffer of another sample type gives an empty result, not an exception.
TEST(InterleavedFloatPCM, WritesAMonoChannelTwiceAndNothingForNonFloatBuffers) {
    auto mono = PcmBuffer::make(*PcmFormat::make(CommonFormat::float32, 48000, 1, false), 2);
    mono->setFrameLength(2);
    mono->floatChannelData()[0][0] = 0.5f;
    mono->floatChannelData()[0][1] = -0.5f;
    EXPECT_EQ(floatsOf(interleavedFloatPCM(*mono)), (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f}));

    auto integers = PcmBuffer::make(*PcmFormat::make(CommonFormat::int16, 48000, 2, false), 2);
    integers->setFrameLength(2);
    EXPECT_TRUE(interleavedFloatPCM(*integers).empty());
}

}  // namespace
}  // namespace loudnest::capture
