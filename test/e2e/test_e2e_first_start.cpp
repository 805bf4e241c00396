// test_e2e_first_start.cpp
// A first start, as on a new gateway box: the client registers the camera, reports it,
// asks for its setting, takes the service's "h264" setting and delivers one-second
// segments that a standard tool reads as H.264 video with AAC audio.
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "e2e/E2eFixture.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/Wait.h"

using namespace e2etest;
using testsupport::WaitUntil;

namespace {

// What ffprobe says of a file's streams: "codec_name,codec_type" a line; empty when it
// did not run or did not end within 30 s.
std::string ProbeStreams(const std::string& cr_file, const std::string& cr_out)
{
    const int v_fd = ::open(cr_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (v_fd < 0) {
        return std::string();
    }
    testsupport::ChildOptions v_options;
    v_options.mv_stdout_fd = v_fd;
    testsupport::ChildProcess v_probe;
    const bool v_started = v_probe.Start({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_name,codec_type", "-of", "csv=p=0", cr_file},
                                         v_options);
    ::close(v_fd);
    int v_status = 0;
    if (!v_started || !v_probe.WaitEnd(30000, v_status) || v_status != 0) {
        return std::string();
    }
    return testsupport::ReadWholeFile(cr_out);
}

} // namespace

TEST_F(E2eTest, FirstStartRegistersTakesTheSettingAndDeliversSegmentsOfH264AndAac)
{
    testsupport::WholeClientOptions v_options;
    v_options.mv_registered = false;
    v_options.mv_setting = H264Setting("first-1");
    ASSERT_TRUE(StartClient(v_options));

    // Registration with the camera's MAC address, then the reports on the channel.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const std::string& cr_line : mv_client.RegistrationRequests()) {
                if (cr_line.find("codecheck") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        120000, 50))
        << "the client registers";
    ASSERT_TRUE(WaitBody("\"method\":\"reportDevice\"", 60000));
    ASSERT_TRUE(WaitBody("\"method\":\"requestSetting\"", 60000));
    ASSERT_TRUE(WaitUntil([&] { return EventIndex("\"ev\":\"setting_sent\"") >= 0; }, 10000, 20));
    ASSERT_TRUE(WaitResult("first-1", "desiredSetting", "OK", 60000)) << ::testing::PrintToString(Bodies("reportResult"));

    const auto f_segments = [&] {
        std::vector<ReceivedFile> v_out;
        for (const ReceivedFile& cr_file : Files()) {
            if (cr_file.IsSegment()) {
                v_out.push_back(cr_file);
            }
        }
        return v_out;
    };
    ASSERT_TRUE(WaitUntil([&] { return f_segments().size() >= 5; }, 60000, 50)) << "segments reach the service";
    const double v_setting_t = NumberMember(Service().Events()[static_cast<size_t>(EventIndex("\"ev\":\"setting_sent\""))], "t");
    const std::vector<ReceivedFile> v_segments = f_segments();
    EXPECT_LE(v_segments.front().mv_t - v_setting_t, 10.0) << "the first segment within 10 s of the setting";

    // Every segment is live and one second after the one before; the first of a new
    // pipeline is longer (from where it joined the stream to the next key frame).
    std::vector<int64_t> v_captures;
    for (const ReceivedFile& cr_file : v_segments) {
        EXPECT_TRUE(cr_file.IsLive()) << cr_file.mv_capture;
        v_captures.push_back(cr_file.mv_capture);
    }
    std::sort(v_captures.begin(), v_captures.end());
    EXPECT_LT(v_captures[1] - v_captures[0], 2000);
    for (size_t v_i = 2; v_i < v_captures.size(); ++v_i) {
        EXPECT_NEAR(1000, v_captures[v_i] - v_captures[v_i - 1], 100)
            << "capture " << v_i << " of " << ::testing::PrintToString(v_captures);
    }

    // A standard tool reads the payloads: H.264 video and AAC audio.
    for (size_t v_i = 1; v_i < v_segments.size(); ++v_i) {
        SCOPED_TRACE(v_segments[v_i].mv_saved);
        ASSERT_FALSE(v_segments[v_i].mv_saved.empty());
        const std::string v_streams =
            ProbeStreams(mv_client.ReceivedDir() + "/" + v_segments[v_i].mv_saved, mv_client.Dir() + "/probe.txt");
        EXPECT_NE(std::string::npos, v_streams.find("h264,video")) << v_streams;
        EXPECT_NE(std::string::npos, v_streams.find("aac,audio")) << v_streams;
    }
    EXPECT_TRUE(mv_client.Client().IsAlive());
}
