// test_h264_camera.cpp
// The event thread's recorder: the encoder configuration checks, what a recording start
// takes of the pending movie setting, the recorder factory of the start procedure, and the
// pending movie setting between the threads that write and read it.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_H264EncCheck.h"
#include "DURedEzo_H264MovieCamera.h"
#include "support/MainEventFixture.h"

using namespace DURedEzo_RazirOvEVud;
using ONVIFCommunicationLib::H264Dt;
using ONVIFCommunicationLib::RateControlDt;

namespace {

// A source that passes both checks. Each test case removes one part of it, so a failure can only
// be caused by that part.
VideoEncConfig fullConfig()
{
    VideoEncConfig v_config;
    v_config.mv_Token = "enc-1";
    v_config.mv_Encoding = "H264";
    v_config.mv_Resolution = ONVIFCommunicationLib::VideoResolutionDt{1920, 1080};
    RateControlDt v_rate;
    v_rate.mv_FrameRateLimit = 30;
    v_rate.mv_BitrateLimit = 4000;
    v_config.mv_RateControl = v_rate;
    H264Dt v_h264;
    v_h264.mv_GovLength = 60;
    v_config.mv_H264 = v_h264;
    return v_config;
}

// Builds the expected exception text. The name is the checked expression as written in the
// checking code, so renaming a variable there changes the message. "ctx" is the context text
// passed to the checks below.
std::string missing(const char* cp_value)
{
    return std::string("[ONVIF Check Failed] The Optional Value(") + cp_value + ") does not have a value. (ctx)";
}

TEST(H264EncCheckTest, ChecksNameTheFirstMissingValue)
{
    struct Case {
        const char* cp_why;
        std::function<void(std::optional<VideoEncConfig>&)> v_change;
        std::string v_jpeg_error; // empty: passes
        std::string v_h264_error;
    };
    // Source, encoding and resolution are required for both formats, the rate control values and
    // the H.264 part only for H264. That's why the JPEG column is empty, meaning no error, from
    // "no rate control" on.
    const Case v_cases[] = {
        {"no source", [](std::optional<VideoEncConfig>& r_c) { r_c.reset(); }, missing("r_src_check_target"),
         missing("r_src_check_target")},
        {"no encoding", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_Encoding.reset(); },
         missing("r_dst_config.mv_Encoding"), missing("r_dst_config.mv_Encoding")},
        {"no resolution", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_Resolution.reset(); },
         missing("r_dst_config.mv_Resolution"), missing("r_dst_config.mv_Resolution")},
        {"no rate control", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl.reset(); }, "",
         missing("r_dst_config.mv_RateControl")},
        {"no frame rate", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl->mv_FrameRateLimit.reset(); },
         "", missing("r_rate_control.mv_FrameRateLimit")},
        {"no bitrate", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_RateControl->mv_BitrateLimit.reset(); }, "",
         missing("r_rate_control.mv_BitrateLimit")},
        {"no H.264 part", [](std::optional<VideoEncConfig>& r_c) { r_c->mv_H264.reset(); }, "",
         missing("r_dst_config.mv_H264")},
        {"complete", [](std::optional<VideoEncConfig>&) {}, "", ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        std::optional<VideoEncConfig> v_source = fullConfig();
        cr_case.v_change(v_source);
        // Decides below which token to expect in the destination.
        const bool v_has_source = v_source.has_value();
        for (const bool v_h264 : {false, true}) {
            VideoEncConfig v_dst;
            // A marker that shows whether the source was copied. The pointers and the frame rate
            // likewise start with values that a successful check has to replace.
            v_dst.mv_Token = "untouched";
            RateControlDt* p_rate = nullptr;
            H264Dt* p_h264 = nullptr;
            int32_t v_frame_rate = -1;
            std::string v_error;
            try {
                if (v_h264) {
                    CheckH264EncConfig(v_dst, p_rate, p_h264, v_frame_rate, v_source, "ctx");
                } else {
                    CheckJpegEncConfig(v_dst, v_source, "ctx");
                }
            } catch (const OnvifUtil::OnvifCheckFailed& cr_e) {
                // Only the check's own exception is caught, so one of another type fails the test
                // instead of being taken for a missing value.
                v_error = cr_e.what();
            }
            EXPECT_EQ(v_h264 ? cr_case.v_h264_error : cr_case.v_jpeg_error, v_error) << (v_h264 ? "H264" : "JPEG");
            // A failed check still leaves the source in the destination, so callers can't take a
            // filled destination as proof of success. Only an absent source keeps the marker.
            EXPECT_EQ(v_has_source ? "enc-1" : "untouched", v_dst.mv_Token) << "the copy comes before the checks";
            if (v_h264 && v_error.empty()) {
                ASSERT_NE(nullptr, p_rate);
                ASSERT_NE(nullptr, p_h264);
                EXPECT_EQ(30, v_frame_rate);
                // Changing the value through the pointer must show up in v_dst, where it was 60.
                // The pointers are thus valid only as long as the destination and its optional
                // parts exist.
                p_h264->mv_GovLength = 30; // the outputs are parts of the destination
                EXPECT_EQ(30, *v_dst.mv_H264->mv_GovLength);
                EXPECT_EQ(&*v_dst.mv_RateControl, p_rate);
            } else if (v_h264) {
                // After a failure the caller must not use the outputs: they still hold whatever
                // they had before the call.
                EXPECT_EQ(nullptr, p_rate) << "outputs are set only after every check passed";
                EXPECT_EQ(-1, v_frame_rate);
            }
        }
    }
}

// The recorder gets its own setting, built from the pending one at the moment a recording starts.
// The values must arrive unchanged, together with the audio flag.
TEST(H264EncCheckTest, RecordingStartTakesTheSideFileValuesAndTheAudioFlag)
{
    PendingMovieSetting v_pending;
    v_pending.mv_config = fullConfig();
    v_pending.mv_has_audio = true;
    H264RecordSetting v_record = ToRecordSetting(v_pending);
    EXPECT_TRUE(v_record.mv_has_audio);
    ASSERT_TRUE(v_record.mv_config.mv_Resolution.has_value());
    EXPECT_EQ(1920, v_record.mv_config.mv_Resolution->mv_Width);
    EXPECT_EQ(1080, v_record.mv_config.mv_Resolution->mv_Height);
    EXPECT_EQ(4000, v_record.mv_config.mv_RateControl->mv_BitrateLimit.value_or(0));
    EXPECT_EQ(60, v_record.mv_config.mv_H264->mv_GovLength.value_or(0));

    // Optional values that are missing must stay missing. A default filled in here would look like
    // a configured value to the code that uses the setting.
    v_pending.mv_config.mv_RateControl->mv_BitrateLimit.reset();
    v_pending.mv_config.mv_H264.reset();
    v_record = ToRecordSetting(v_pending);
    EXPECT_FALSE(v_record.mv_config.mv_RateControl->mv_BitrateLimit.has_value()) << "absent stays absent";
    EXPECT_FALSE(v_record.mv_config.mv_H264.has_value());
}

TEST(H264MovieCameraTest, StartProcedureFactoryMakesTheRecorderStopped)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    const DriverFactories v_factories = DefaultDriverFactories();
    ASSERT_TRUE(v_factories.create_h264);
    // Making the recorder must not start anything: the recording and thread checks below are done
    // right after creation.
    std::shared_ptr<IH264Movie> p_movie = v_factories.create_h264(r_thread, nullptr);
    // The factory returns the interface, so the cast shows that the concrete recorder is the one
    // installed.
    auto p_camera = std::dynamic_pointer_cast<H264MovieCamera>(p_movie);
    ASSERT_TRUE(p_camera) << "the recorder of the event thread";
    EXPECT_FALSE(p_camera->IsRecording());
    EXPECT_FALSE(p_camera->IsThreadRunning());
    EXPECT_FALSE(p_camera->RestartMe());
}

// The pending movie setting of setting number v_number: every field follows from it, so a
// reader can tell a whole copy from one made while a writer was half way.
PendingMovieSetting numberedSetting(int32_t v_number)
{
    // For example, 3 gives token "enc-3", audio true, resolution 3, bitrate 6 and complied true,
    // while 4 gives "enc-4", false, 4, 8 and false. The numbers serve only as a pattern and are no
    // real resolutions or bitrates.
    PendingMovieSetting v_setting;
    v_setting.mv_config = fullConfig();
    v_setting.mv_config.mv_Token = "enc-" + std::to_string(v_number);
    v_setting.mv_has_audio = v_number % 2 == 1;
    v_setting.mv_resolution = v_number;
    v_setting.mv_bitrate = 2 * v_number;
    v_setting.mv_token = FixedString(("enc-" + std::to_string(v_number)).c_str());
    v_setting.mv_audio = v_number % 2 == 1;
    v_setting.mv_complied_onvif = v_number % 3 == 0;
    return v_setting;
}

bool isWhole(const PendingMovieSetting& cr_setting)
{
    // Takes the number from one field and works out what the others must be. A copy with
    // resolution 3 from one write and bitrate 8 from the next fails, since 2 * 3 is 6. A new field
    // in numberedSetting needs a check here too, or a mix in it goes unnoticed.
    const int32_t v_number = cr_setting.mv_resolution;
    const std::string v_token = "enc-" + std::to_string(v_number);
    return cr_setting.mv_bitrate == 2 * v_number && v_token == cr_setting.mv_token.GetString() &&
           v_token == cr_setting.mv_config.mv_Token && cr_setting.mv_has_audio == (v_number % 2 == 1) &&
           cr_setting.mv_audio == (v_number % 2 == 1) && cr_setting.mv_complied_onvif == (v_number % 3 == 0);
}

// The camera-mode updater writes the setting while the device-setting procedure, the
// setting report (both on the event thread) and the recording manager read it. The test
// takes no lock of its own: under ThreadSanitizer an unguarded setting is a reported race.
TEST(H264MovieCameraConcurrency, PendingSettingIsReadWholeWhileTheUpdaterWritesIt)
{
    maineventtest::EventThreadFixture v_fix;
    MainEventThread& r_thread = v_fix.Build();
    H264MovieCamera v_movie(r_thread, nullptr);
    // Stored before any reader starts, because a setting that was never written need not fit the
    // pattern that isWhole expects.
    v_movie.SetPendingMovieSetting(numberedSetting(0));
    constexpr int32_t WRITES = 2000;
    std::atomic<bool> v_writing{true};
    // The counters are shared by three readers, so they are atomic; a plain counter would be a
    // race of the test's own.
    std::atomic<int> v_torn{0};
    std::atomic<int> v_reads{0};
    std::vector<std::thread> v_readers;
    for (int v_i = 0; v_i < 3; ++v_i) {
        v_readers.emplace_back([&]() {
            // At least a few reads each, also when the writer is done before a reader starts.
            for (int v_round = 0; v_writing.load() || v_round < 10; ++v_round) {
                // The getter returns a copy, and the checks run on that copy while the updater
                // continues.
                if (!isWhole(v_movie.GetPendingMovieSetting())) {
                    ++v_torn;
                }
                ++v_reads;
            }
        });
    }
    std::thread v_updater([&]() {
        for (int32_t v_number = 1; v_number <= WRITES; ++v_number) {
            v_movie.SetPendingMovieSetting(numberedSetting(v_number));
        }
        // Cleared only after the last write, so the readers keep going through all the updates.
        v_writing.store(false);
    });
    v_updater.join();
    for (std::thread& r_reader : v_readers) {
        r_reader.join();
    }
    EXPECT_EQ(0, v_torn.load()) << "copies made half way through a write";
    // Three readers with at least ten rounds each give 30, however the threads are scheduled.
    EXPECT_GE(v_reads.load(), 30);
    EXPECT_TRUE(isWhole(v_movie.GetPendingMovieSetting()));
    // There is one updater and its numbers rise, so the stored setting must end at 2000. A lower
    // number would mean a lost write.
    EXPECT_EQ(WRITES, v_movie.GetPendingMovieSetting().mv_resolution) << "the last write stays";
}

} // namespace
