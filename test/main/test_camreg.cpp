// test_camreg.cpp
// The registration and refresh exchanges in this process against the registration peer
// over real HTTPS on loopback, one scripted reply per case: what the poster gets, what is
// stored, and what the host is told.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_CamReg.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_TelkAppMain.h"
#include "support/LogCapture.h"
#include "support/ClientLab.h"
#include "support/Wait.h"

using namespace DURedEzo_RazirOvEVud;
using DURedEzo_Common::GwStatus;
namespace fs = std::filesystem;

namespace {

// Both table tests run all their five rows once per entry, so each makes ten exchanges.
const int32_t SECRET_CHECK_THRESHOLDS[] = {LOG_LV_TRACE, LOG_LV_ALMAX};

// The code and message are copied from the context even when the wait ran out, so they mean
// something only once mv_answered is true; the tests assert that first.
struct ExchangeResult {
    bool mv_answered = false;
    int32_t mv_code = 0;
    std::string mv_message;
    int64_t mv_elapsed_ms = 0;
};

// An unregistered client in this process (no camera side) and the registration peer.
class CamRegFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept as a member so that TearDown() clears the same variables that are applied further
        // down.
        mv_env = testsupport::ClientEnvironment(mv_dir.Path());
        // These must exist before the CA certificate is copied, since copy_file does not create a
        // missing parent directory.
        for (const char* cp_sub : {"/settings", "/host", "/storage", "/ram", "/app/data"}) {
            fs::create_directories(mv_dir.Path() + cp_sub);
        }
        const std::string v_host = testsupport::LabRegistrationAddress();
        // The certificate is issued for the very address the peer is started on. Its CA goes to
        // app/data below the directory later given to SetApplicationDirectory(). A failed
        // assertion here skips the test body, but TearDown() still runs, so it has to cope with
        // null pointers.
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:" + v_host}, mv_certs));
        fs::copy_file(mv_certs.mv_ca_cert, mv_dir.Path() + "/app/data/cacert.pem");
        ASSERT_TRUE(mv_peer.Start(v_host, mv_certs.mv_server_cert, mv_certs.mv_server_key,
                                  mv_dir.Path() + "/registration.log", testsupport::LabServiceAddress() + "/ws"));
        testsupport::ApplyEnvironment(mv_env);
        mv_saved_threshold = LogThreshold.load();
        FaultReportQueue::ClearForTest();
        // Short enough that a hanging exchange ends well inside the 20-second wait of Exchange().
        SetCamRegTimeoutSeconds(2);
        TelkAppOptions v_options;
        v_options.retry_wait_ms = 50;
        v_options.status_poll_ms = 10;
        mp_app = std::make_unique<TelkAppRazirOvEVud>(v_options);
        mp_thread = mp_app->GetMainEventThread();
        mp_thread->SetApplicationDirectory(FixedString((mv_dir.Path() + "/app").c_str()));
    }
    void TearDown() override
    {
        // The fixture's share goes first, so it cannot keep the event thread alive after the
        // application object is gone.
        mp_thread.reset();
        mp_app.reset();
        // The time-out is set outside the fixture object, so without this the two seconds would
        // carry over to later tests in the same process.
        SetCamRegTimeoutSeconds(30);
        testsupport::ClearEnvironment(mv_env);
        LogThreshold.store(mv_saved_threshold);
        SetStartupDone(false);
        FaultReportQueue::ClearForTest();
    }

    // Posts one exchange as the application's posters do and waits (bounded) for its answer.
    template <class Event, class... Texts>
    ExchangeResult Exchange(const Texts&... cr_texts)
    {
        BinSemaphore v_semaphore;
        // The event and this function share the context, so the result can still be read here
        // after the event has been handled and released.
        auto p_context = std::make_shared<UserContext_CameraReg>(mp_thread.get(), &v_semaphore);
        // Taken before the event is queued, so the elapsed time covers the wait in the queue as
        // well as the transfer.
        const auto v_start = std::chrono::steady_clock::now();
        // Each text becomes one FixedString argument, so the number and order of the texts must
        // fit the constructor of the event type.
        mp_thread->EnqueueRequest(std::make_shared<Event>(p_context, FixedString(cr_texts)...));
        ExchangeResult v_result;
        v_result.mv_answered = v_semaphore.WaitSignalFor(20000);
        v_result.mv_elapsed_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - v_start).count();
        v_result.mv_code = p_context->GetStatusCode();
        v_result.mv_message = p_context->GetResultMessage().GetString();
        return v_result;
    }
    ExchangeResult Register()
    {
        return Exchange<AplEvent_ReqSendCamReg>("tenant-1", "user-1", "tenant-secret-pw", "REGCODE-SECRET-1");
    }
    // Only the server ID varies between callers; an empty one is allowed and leaves server_id out
    // of the request body.
    ExchangeResult Refresh(const char* cp_server_id)
    {
        return Exchange<AplEvent_ReqSendCamRegRefresh>("tenant-1", "cam-0001", "rfk-0123456789", cp_server_id);
    }

    // GW_STATUS Connecting with the failure text "unchanged", to see what an exchange changes.
    void MarkStatus()
    {
        // Both values are markers: a row that expects state 1 and "unchanged" shows that the
        // exchange touched neither item, while state 0 or 2 or another text shows that it wrote
        // them.
        mp_thread->StatusNotice(GwStatus::ERequest_GwSts, [](GwStatus& r_status) {
            MainEventThread::SetStatusState(r_status, GwStatus::EGwStaus_Connecting);
            MainEventThread::SetStatusText(r_status, DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason,
                                           FixedString("unchanged"));
        });
    }
    int StatusState()
    {
        GwStatus v_status = mp_thread->CopyMainStatus();
        auto p_item = v_status.FindItem(DURedEzo_Common::GwStsName_GW_STATUS);
        // A missing item gives -1, which matches no state expected in the tables.
        return p_item ? static_cast<int>(p_item->GetEGwStatus()) : -1;
    }
    std::string FailText()
    {
        GwStatus v_status = mp_thread->CopyMainStatus();
        auto p_item = v_status.FindItem(DURedEzo_Common::GwStsName_LatestGWConnFailCodeAndReason);
        // "(none)" keeps a missing item apart from an empty failure text, which is what a
        // successful exchange leaves.
        return p_item ? p_item->GetString().GetString() : std::string("(none)");
    }
    bool RegInfoSaved() const { return fs::exists(mv_dir.Path() + "/settings/reginfo.dat"); }

    // Declared first and so destroyed last: the peer's log, the certificates and the settings all
    // lie in this directory.
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    testsupport::Environment mv_env;
    testsupport::RegistrationPeer mv_peer;
    // The initial value is what TearDown() stores when SetUp() stops before it has read the real
    // threshold.
    int32_t mv_saved_threshold = 4;
    std::unique_ptr<TelkAppRazirOvEVud> mp_app;
    std::shared_ptr<MainEventThread> mp_thread;
};

// When mv_stored is false, mv_server_id is not compared; the test then expects the earlier
// "old-sid" to be still in place.
struct RegCase {
    const char* mv_mode;
    int32_t mv_code;             // the poster's status code
    bool mv_stored;              // the identity was stored and the registration file written
    const char* mv_server_id;    // stored server ID (when stored)
    int mv_gw_state;             // GW_STATUS afterwards (0 Disconnected, 2 Connected)
    const char* mv_fail_text;    // LatestGWConnFailCodeAndReason afterwards
    bool mv_cam_flag_after;      // the camera-driver-started flag afterwards (set before)
};

} // namespace

TEST_F(CamRegFixture, RegistrationRepliesTable)
{
    const RegCase v_cases[] = {
        {"200", 200, true, "srv-01", 2, "", true},
        {"nosid", 200, true, "", 2, "", true},
        // A reply without the refresh key stores nothing; the flag stays so that the
        // poster's retries still run.
        {"norefresh", 500, false, "", 0, CamRegFailText500, true},
        {"401", 401, false, "", 0, CamRegFailText401, false},
        {"garbage", 500, false, "", 0, CamRegFailText500, true},
    };
    // Secrets are checked at the trace level and at 8888, where every line is written.
    for (const int32_t v_threshold : SECRET_CHECK_THRESHOLDS) {
        for (const RegCase& cr_case : v_cases) {
            SCOPED_TRACE(std::string(cr_case.mv_mode) + " at log threshold " + std::to_string(v_threshold));
            // Traces of the previous row are removed, or a row that stores nothing could find the
            // file and camera ID of an earlier success. The old server ID is not empty on purpose:
            // "nosid" must replace it with an empty text, while "401" must leave it.
            fs::remove(mv_dir.Path() + "/settings/reginfo.dat");
            mp_thread->GetSettingMng().UpdateRegistration([](RegistrationValues& r_values) {
                r_values.mv_camera_id = FixedString("");
                r_values.mv_refresh_key = FixedString("");
                r_values.mv_server_id = FixedString("old-sid");
            });
            MarkStatus();
            // Set again for each row because the 401 row clears it.
            mp_thread->SetCamDriverStarted(true);
            ASSERT_EQ("OK", mv_peer.Command(std::string("script codecheck ") + cr_case.mv_mode));
            // A fresh capture per row, started before the exchange, so the counts below cover this
            // row's lines only.
            testsupport::LogCapture v_log(v_threshold);

            const ExchangeResult v_result = Register();
            ASSERT_TRUE(v_result.mv_answered) << "the poster was not answered";
            EXPECT_EQ(cr_case.mv_code, v_result.mv_code);
            // The message is empty exactly when the code is 200; every failure must give the
            // poster a reason.
            EXPECT_EQ(cr_case.mv_code == 200, v_result.mv_message.empty()) << v_result.mv_message;
            EXPECT_EQ(cr_case.mv_stored, RegInfoSaved());
            const RegistrationValues v_reg = mp_thread->GetSettingMng().GetRegistration();
            EXPECT_EQ(cr_case.mv_stored ? "cam-0001" : "", std::string(v_reg.mv_camera_id.GetString()));
            const std::string v_server_id = v_reg.mv_server_id.GetString();
            EXPECT_EQ(cr_case.mv_stored ? cr_case.mv_server_id : "old-sid", v_server_id);
            EXPECT_EQ(cr_case.mv_gw_state, StatusState());
            EXPECT_EQ(cr_case.mv_fail_text, FailText());
            EXPECT_EQ(cr_case.mv_cam_flag_after, mp_thread->IsCamDriverStarted());
            // The first two values go out with the registration, and the third is the key that
            // Refresh() sends. Failed replies are checked too, since error paths also write log
            // lines.
            for (const char* cp_secret : {"tenant-secret-pw", "REGCODE-SECRET-1", "rfk-0123456789", "wskey-0123456789"}) {
                EXPECT_EQ(0U, v_log.Count(cp_secret)) << cp_secret;
            }
        }
    }
}

TEST_F(CamRegFixture, HangingRegistrationEndsAtTheTimeOut)
{
    // The script covers one request only: the second Register() below gets its 200 without a new
    // command.
    ASSERT_EQ("OK", mv_peer.Command("script codecheck hang"));
    MarkStatus();
    const ExchangeResult v_result = Register();
    ASSERT_TRUE(v_result.mv_answered);
    EXPECT_EQ(500, v_result.mv_code);
    EXPECT_FALSE(v_result.mv_message.empty());
    // With a time-out of 2000 ms, the lower bound shows that the exchange really waited and did
    // not fail at once, for example on a refused connection.
    EXPECT_GE(v_result.mv_elapsed_ms, 1500);
    EXPECT_LE(v_result.mv_elapsed_ms, 8000) << "the exchange was not bounded by its time-out";
    // A transfer that fails leaves the status items alone.
    EXPECT_EQ(static_cast<int>(GwStatus::EGwStaus_Connecting), StatusState());
    EXPECT_EQ("unchanged", FailText());
    // The event thread is free again: the next exchange is answered normally.
    const ExchangeResult v_next = Register();
    EXPECT_EQ(200, v_next.mv_code);
}

TEST_F(CamRegFixture, RegistrationWithoutServerIdGivesARefreshWithoutIt)
{
    ASSERT_EQ("OK", mv_peer.Command("script codecheck nosid"));
    ASSERT_EQ(200, Register().mv_code);
    // A copy of the stored value, so the pointer from GetString() stays valid while Refresh()
    // runs.
    const FixedString v_server_id = mp_thread->GetSettingMng().GetRegistration().mv_server_id;
    EXPECT_TRUE(v_server_id.IsEmpty());
    EXPECT_EQ(200, Refresh(v_server_id.GetString()).mv_code);
    const std::vector<std::string> v_requests = mv_peer.Requests();
    // Request 0 is the registration and request 1 the refresh; a silent retry would make the count
    // three.
    ASSERT_EQ(2U, v_requests.size());
    EXPECT_NE(std::string::npos, v_requests[1].find("/api/v1/camera/refresh_key"));
    const std::string v_body = testsupport::RequestBody(v_requests[1]);
    EXPECT_EQ(std::string::npos, v_body.find("server_id")) << v_body;
    EXPECT_NE(std::string::npos, v_body.find("\"refresh_key\":\"rfk-0123456789\"")) << v_body;
}

TEST_F(CamRegFixture, RefreshRepliesTable)
{
    struct RefreshCase {
        const char* mv_mode;
        int32_t mv_code;
        bool mv_unregister;       // UNREGISTER queued for the host
        const char* mv_fail_text; // LatestGWConnFailCodeAndReason afterwards
        int mv_gw_state;
    };
    // A 503 reaches the poster as it is and leaves the status alone, whereas "garbage" and "hang"
    // both give 500 and differ only in the status: the first writes state 0 and a text, the second
    // changes nothing.
    const RefreshCase v_cases[] = {
        {"200", 200, false, "", 2},
        {"503", 503, false, "unchanged", 1},
        {"garbage", 500, false, CamRegFailText500, 0},
        {"hang", 500, false, "unchanged", 1},
        // Last: it stops the service connection and the camera side.
        {"400", 400, true, CamRegRefreshUnregisteredText, 0},
    };
    // The second pass starts with "200" right after the 400 row of the first, so the event thread
    // must still serve exchanges after that stop.
    for (const int32_t v_threshold : SECRET_CHECK_THRESHOLDS) {
        for (const RefreshCase& cr_case : v_cases) {
            SCOPED_TRACE(std::string(cr_case.mv_mode) + " at log threshold " + std::to_string(v_threshold));
            MarkStatus();
            mp_thread->SetCamDriverStarted(true);
            ASSERT_EQ("OK", mv_peer.Command(std::string("script refresh_key ") + cr_case.mv_mode));
            testsupport::LogCapture v_log(v_threshold);
            const ExchangeResult v_result = Refresh("srv-01");
            ASSERT_TRUE(v_result.mv_answered);
            EXPECT_EQ(cr_case.mv_code, v_result.mv_code);
            EXPECT_EQ(cr_case.mv_code == 200, v_result.mv_message.empty()) << v_result.mv_message;
            EXPECT_EQ(cr_case.mv_gw_state, StatusState());
            EXPECT_EQ(cr_case.mv_fail_text, FailText());
            // Compared in both directions: the line must appear for the 400 row and be absent for
            // the others.
            EXPECT_EQ(cr_case.mv_unregister, v_log.Contains("ERequest_Unregister"));
            if (cr_case.mv_code == 400) {
                EXPECT_TRUE(v_log.Contains("[Enter] MainEventThread::StopConnectServer()"));
                EXPECT_TRUE(v_log.Contains("CamRegRefresh was failed(400). Reason: \"Bad Request\""));
            }
            // The refresh keeps the camera-driver flag in every case: later renewals still run.
            EXPECT_TRUE(mp_thread->IsCamDriverStarted());
            EXPECT_EQ(0U, v_log.Count("rfk-0123456789"));
            EXPECT_EQ(0U, v_log.Count("wskey-0123456789"));
        }
    }
}
