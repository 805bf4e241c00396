// test_h264_values.cpp
// The recorder's plain values: "#EXTINF:" durations, the side file's bytes and the record
// behind it, the stream address as the RTSP source gets it, the token registries.
#include <gtest/gtest.h>

#include <string>

#include "DURedEzo_H264EncTokens.h"
#include "DURedEzo_H264Playlist.h"
#include "DURedEzo_H264Setting.h"
#include "DURedEzo_H264StreamAddress.h"
#include "support/RecorderTestSupport.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Checks the recorder's value conversions at their edges: playlist text to microseconds, a movie
// record to its bytes, a camera's address to the form the RTSP source gets, and the lookup of
// tokens. The larger tests walk a table whose rows carry input, expected result and reason. The
// two side file tests start from rectest::FullConfig() and change single values, so their expected
// numbers depend on it. The address test also reads the log, because the number and level of the
// lines are part of what it expects.
TEST(H264PlaylistTest, ExtinfDurations)
{
    struct Case {
        const char* cp_line;
        bool v_valid;
        uint64_t v_microseconds;
        const char* cp_why;
    };
    // The fraction is read as six digits: "5" becomes 500000, and of 1.004521369934082 only 004521
    // counts. The last row is a valid number of seconds, but 18446744073710 times 1000000 is
    // 18446744073710000000, just above the 64-bit maximum of 18446744073709551615.
    const Case v_cases[] = {
        {"#EXTINF:1,", true, 1000000, "an integer counts whole seconds"},
        {"#EXTINF:1.0000,", true, 1000000, "zeros after the point add nothing"},
        {"#EXTINF:0.5,", true, 500000, "a short fraction is filled up on the right"},
        {"#EXTINF:1.25,", true, 1250000, "two fraction digits"},
        {"#EXTINF:1.0000005,", true, 1000000, "the seventh fraction digit is ignored"},
        {"#EXTINF:1.004521369934082,", true, 1004521, "hlssink's long form"},
        {"#EXTINF:5.000001,", true, 5000001, "one microsecond above five seconds"},
        {"#EXTINF:1", false, 0, "no comma"},
        {"#EXTINF:1.x5,", false, 0, "a fraction that is not a number"},
        {"#EXTINF:-1,", false, 0, "a sign is no digit"},
        {"#EXTINF: 1,", false, 0, "a blank is no digit"},
        {"#EXTINF:99999999999999999999,", false, 0, "more than 64 bits"},
        {"#EXTINF:18446744073710,", false, 0, "fits as seconds, not as microseconds"},
    };
    for (const Case& cr_case : v_cases) {
        // No row expects 7, so a parser that reports success without writing the result is
        // noticed.
        uint64_t v_micro = 7;
        const bool v_valid = ParseExtinfMicroseconds(cr_case.cp_line, 0, v_micro);
        EXPECT_EQ(cr_case.v_valid, v_valid) << cr_case.cp_line << ": " << cr_case.cp_why;
        // The output is compared for valid lines only; the 0 in the other rows is a filler, not a
        // promise about what a failed parse leaves behind.
        if (cr_case.v_valid) {
            EXPECT_EQ(cr_case.v_microseconds, v_micro) << cr_case.cp_line << ": " << cr_case.cp_why;
        }
    }
    uint64_t v_micro = 0;
    EXPECT_FALSE(ParseExtinfMicroseconds("#EXTINF:1,title,more", 0, v_micro))
        << "the value up to the last comma, \"1,title\", is not a number";
    EXPECT_TRUE(ParseExtinfMicroseconds("xx#EXTINF:2,", 2, v_micro));
    EXPECT_EQ(2000000u, v_micro) << "the value starts after the tag where it was found";
}

TEST(H264SideFileTest, ThirtyTwoLittleEndianBytes)
{
    const SystemTime v_start(2026, 3, 4, 5, 6, 7, 890, 0);
    MovieSettingToSend v_record(v_start, rectest::FullConfig());
    v_record.mv_bitrate_limit = -2; // a signed field keeps its sign bits
    // Every byte of this duration is different, so a swapped order or a lost half shows at once:
    // the lowest byte, 08, has to come first.
    const MovieSideFileBytes v_bytes = EncodeMovieSideFile(v_record, 0x0102030405060708ULL);
    // The file keeps only the low 32 bits of the start time. Milliseconds since the epoch passed
    // that range long ago (2026 is at about 1.77 million million, the limit is 4294967295), so the
    // cast cuts the value on purpose.
    const uint32_t v_start_ms = static_cast<uint32_t>(static_cast<uint64_t>(v_start.ToEpochMilliSeconds()));
    // The fields add up to 4 + 4 + 8 + 4 + 4 + 4 + 4 = 32 bytes. 1280 is 0x0500 and so gives 00 05
    // 00 00; -2 is 0xfffffffe in two's complement. The 1280 and the 25 come from
    // rectest::FullConfig(), so a change there has to be made here too.
    const uint8_t v_expected[32] = {
        static_cast<uint8_t>(v_start_ms), static_cast<uint8_t>(v_start_ms >> 8), static_cast<uint8_t>(v_start_ms >> 16),
        static_cast<uint8_t>(v_start_ms >> 24), 0, 0, 0, 0,      // start time, reserved
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,          // duration
        0x00, 0x05, 0x00, 0x00,                                  // 1280
        0xfe, 0xff, 0xff, 0xff,                                  // -2
        25, 0, 0, 0,                                             // GOV length
        0, 0, 0, 0};                                             // reserved
    // This has to stop the test on a mismatch, because the loop uses the result's size to index
    // the 32 expected bytes.
    ASSERT_EQ(32u, v_bytes.size());
    for (size_t v_i = 0; v_i < v_bytes.size(); ++v_i) {
        EXPECT_EQ(v_expected[v_i], v_bytes[v_i]) << "byte " << v_i;
    }
}

TEST(H264SideFileTest, RecordNeedsEveryValue)
{
    struct Case {
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*p_remove)(MovieEncValues&);
        const char* cp_text;
    };
    // Removing a whole group and removing one value inside it are separate rows, because each has
    // its own message: without mv_RateControl the rate control is named, without its
    // mv_BitrateLimit the limit.
    const Case v_cases[] = {
        {[](MovieEncValues& r_v) { r_v.mv_Resolution.reset(); },
         "The Optional Value(cr_video_enc_conf.mv_Resolution) does not have a value. (Getting Resolution)"},
        {[](MovieEncValues& r_v) { r_v.mv_RateControl.reset(); },
         "The Optional Value(cr_video_enc_conf.mv_RateControl) does not have a value. (Getting Rate Control)"},
        {[](MovieEncValues& r_v) { r_v.mv_RateControl->mv_BitrateLimit.reset(); },
         "The Optional Value(cr_rate_control.mv_BitrateLimit) does not have a value. (Getting Bit Rate Limit)"},
        {[](MovieEncValues& r_v) { r_v.mv_H264.reset(); },
         "The Optional Value(cr_video_enc_conf.mv_H264) does not have a value. (Getting H264)"},
        {[](MovieEncValues& r_v) { r_v.mv_H264->mv_GovLength.reset(); },
         "The Optional Value(cr_h264.mv_GovLength) does not have a value. (Getting I Frame Interval)"},
    };
    for (const Case& cr_case : v_cases) {
        // Each row starts from a full configuration again, so exactly one value is missing and the
        // message can only be about that one.
        MovieEncValues v_config = rectest::FullConfig();
        cr_case.p_remove(v_config);
        try {
            MovieSettingToSend v_record(SystemTime(), v_config);
            // Reached only when the constructor accepted the incomplete values; without this line
            // such a row would pass unnoticed.
            ADD_FAILURE() << "no exception for " << cr_case.cp_text;
        } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
            EXPECT_EQ(std::string("[ONVIF Check Failed] ") + cr_case.cp_text, cr_e.what());
        }
    }
    MovieEncValues v_portrait = rectest::FullConfig();
    // The second number is the larger one here, so code that simply took the first edge would give
    // 1080.
    v_portrait.mv_Resolution = MovieEncValues::Resolution{1080, 1920};
    EXPECT_EQ(1920, MovieSettingToSend(SystemTime(), v_portrait).mv_resolution) << "the larger edge, also upright";
}

TEST(H264StreamAddressTest, PreparedForTheRtspSource)
{
    struct Case {
        const char* cp_given;
        bool v_used;
        const char* cp_result;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"rtsp://127.0.0.1:554/axis-media/media.amp", true, "rtsp://127.0.0.1:554/axis-media/media.amp", "unchanged"},
        {"HtTp://127.0.0.1/x?a=1", true, "rtsp://127.0.0.1/x?a=1", "http: in any case becomes rtsp:"},
        {"http:rest", false, "", "rtsp: without an authority is no address"},
        {"RTSPS://127.0.0.1:322/s", true, "RTSPS://127.0.0.1:322/s", "rtsps is accepted, scheme case kept"},
        {"rtsp://192.0.2.7:8554/cam", true, "rtsp://127.0.0.1:8554/cam", "another host: the camera's, port kept"},
        {"rtsp://u:p@192.0.2.7/cam", true, "rtsp://u:p@127.0.0.1/cam", "the user part stays for the source"},
        {"rtsp://[2001:db8::1]:554/cam", true, "rtsp://127.0.0.1:554/cam", "an IPv6 host is replaced too"},
        {"rtsp://127.0.0.1:554/a \"b\"!c", true, "rtsp://127.0.0.1:554/a \"b\"!c", "blanks and quotes stay"},
        {"ftp://127.0.0.1/cam", false, "", "another scheme"},
        {"file:///etc/passwd", false, "", "a local file"},
        {"rtsp://127.0.0.1/a\r\nX: y", false, "", "a line break would reach the request"},
        {"127.0.0.1:554/cam", false, "", "no scheme"},
    };
    for (const Case& cr_case : v_cases) {
        // A capture for each row keeps the line counts below to that row alone.
        testsupport::LogCapture v_log(6);
        // A refused address must leave the caller's string as it was, which this start value makes
        // visible.
        std::string v_address = "unchanged";
        EXPECT_EQ(cr_case.v_used, PrepareStreamAddress(cr_case.cp_given, "127.0.0.1", v_address))
            << cr_case.cp_given << ": " << cr_case.cp_why;
        if (cr_case.v_used) {
            EXPECT_EQ(cr_case.cp_result, v_address) << cr_case.cp_why;
        } else {
            EXPECT_EQ("unchanged", v_address) << cr_case.cp_why;
            EXPECT_EQ(1u, v_log.Count("[ERROR]")) << cr_case.cp_why;
        }
        // The row's text takes part in the test: "replaced", "another host" or "user part" in it
        // marks a row whose host is exchanged and which must log one warning. Rewording such a
        // text, or using these words in another row, changes what is expected.
        EXPECT_EQ(std::string(cr_case.cp_why).find("replaced") != std::string::npos ||
                      std::string(cr_case.cp_why).find("another host") != std::string::npos ||
                      std::string(cr_case.cp_why).find("user part") != std::string::npos,
                  v_log.Count("[WARNG]") == 1)
            << "one level-3 line exactly when the host was replaced: " << cr_case.cp_why;
        EXPECT_EQ(std::string::npos, v_log.All().find("u:p@")) << "no user part in a log line";
    }
    std::string v_address;
    EXPECT_TRUE(PrepareStreamAddress("rtsp://[::1]:554/cam", "::1", v_address));
    EXPECT_EQ("rtsp://[::1]:554/cam", v_address) << "an IPv6 camera address matches its bracketed form";
    EXPECT_TRUE(PrepareStreamAddress("rtsp://10.0.0.9/cam", "::1", v_address));
    EXPECT_EQ("rtsp://[::1]/cam", v_address) << "an IPv6 camera host is written in brackets";
    // The mask covers the name as well as the password.
    EXPECT_EQ("rtsp://***@h/x", MaskStreamAddress("rtsp://user:pw@h/x"));
}

TEST(H264EncTokensTest, ListedTokensStayKnown)
{
    // A registry of its own starts empty, whatever was put into the global ones.
    EncTokenRegistry v_registry;
    EXPECT_FALSE(v_registry.Contains(FixedString("tok-h264")));
    v_registry.Set(FixedString("tok-h264"), FixedString("H264"));
    // The same token is set twice on purpose: the size of 1 below shows that a repeat adds no
    // second entry.
    v_registry.Set(FixedString("tok-h264"), FixedString("H264"));
    EXPECT_TRUE(v_registry.Contains(FixedString("tok-h264"))) << "a token once listed stays";
    EXPECT_FALSE(v_registry.Contains(FixedString("TOK-H264"))) << "tokens compare case-sensitively";
    EXPECT_FALSE(v_registry.Contains(FixedString("tok"))) << "a prefix is another token";
    EXPECT_EQ(1u, v_registry.GetMapLocked().size());

    // This registry is a global object and the test does not take the entry out again, so "h"
    // stays known to tests that run later in the same process.
    KnownH264EncTokens.Set(FixedString("h"), FixedString("H264"));
    EXPECT_FALSE(KnownJpegEncTokens.Contains(FixedString("h"))) << "the two registries are separate";
}

} // namespace
