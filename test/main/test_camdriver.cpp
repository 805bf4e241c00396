// The camera driver: category, maker, listener port, the wait for the camera address,
// the camera login and the listener it starts, the stop paths, and the factory of the
// event thread.
#include "DURedEzo_Telk_CamDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Telk_CamDriverListener.h"
#include "support/CamDriverSupport.h"
#include "support/MainEventFixture.h"
#include "support/SettingSupport.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"

namespace camdrivertest {
namespace {

using Clock = std::chrono::steady_clock;
using settingtest::ScopedSettingsEnv;

// Whole milliseconds, rounded down, on the steady clock, so a change of the system time during a
// test cannot disturb a time limit.
int64_t MsSince(Clock::time_point v_start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - v_start).count();
}

// A complete settings environment (camera address 192.168.10.3) for the test's duration.
class DriverEnv
{
public:
    // The settings are built from the directory's path, so mv_dir must stay declared before
    // mv_env. Members are destroyed in reverse order, which also means the settings go before the
    // directory does.
    DriverEnv() : mv_env(mv_dir.Path()) {}
    testsupport::TempDir mv_dir;
    ScopedSettingsEnv mv_env;
};

TEST(TelkCamDriver, CameraCategoryFromTheBuiltInText)
{
    struct Case {
        const char* cp_text;
        int32_t mv_category;
    };
    // The text must match exactly: another letter case, a trailing space or an empty text all fall
    // to category 2.
    const Case v_cases[] = {{"Axis", 1}, {"i-PRO", 0}, {"axis", 2}, {"I-PRO", 2}, {"", 2}, {"Axis ", 2}};
    // Needed even though only the category is tested: the driver's constructor does not return
    // until it finds a camera address in the settings.
    DriverEnv v_env;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_text);
        TelkCamDriverConfig v_config;
        v_config.category_text = FixedString(cr_case.cp_text);
        TelkCamDriver v_driver(v_config);
        EXPECT_EQ(cr_case.mv_category, v_driver.GetCameraCategory());
    }
    // Built without a config, so the category comes from the built-in text and not from a row.
    TelkCamDriver v_builtin;
    EXPECT_EQ(1, v_builtin.mv_camera_category) << "this build's \"CameraCategory\" is \"Axis\"";
}

TEST(TelkCamDriver, IproMaker)
{
    struct Case {
        const char* cp_maker;
        bool mv_ipro;
    };
    // The whole name is compared without regard to letter case. "i-pr" and "i-pro2" show that
    // neither a shorter nor a longer name passes, and "iPRO" fails because it has no hyphen.
    const Case v_cases[] = {{"i-PRO", true},  {"I-PRO", true},   {"Panasonic", true}, {"PANASONIC", true},
                            {"iPRO", false},  {"AXIS", false},   {"i-pro2", false},   {"", false},
                            {"i-pr", false}};
    DriverEnv v_env;
    TelkCamDriver v_driver;
    // Checked before the loop, since the first SetDeviceInfo replaces the starting maker.
    EXPECT_FALSE(v_driver.IsIproMaker()) << "the maker before SetDeviceInfo is \"iPRO\"";
    EXPECT_EQ("iPRO", std::string(v_driver.GetDeviceCompany().GetString()));
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_maker);
        v_driver.SetDeviceInfo(FixedString("00-11-22-33-44-55"), FixedString("10.1"), FixedString(cr_case.cp_maker),
                               FixedString("Q6135"));
        EXPECT_EQ(cr_case.mv_ipro, v_driver.IsIproMaker());
    }
    // Each round passed the same address, firmware and number, so these checks show that the four
    // arguments land in their own fields and are not swapped.
    EXPECT_EQ("00-11-22-33-44-55", std::string(v_driver.GetMacAddress().GetString()));
    EXPECT_EQ("10.1", std::string(v_driver.GetFirmwareVersion().GetString()));
    EXPECT_EQ("Q6135", std::string(v_driver.GetDeviceNumber().GetString()));
}

TEST(TelkCamDriver, ListenerPortFromTheAlarmPort)
{
    struct Case {
        const char* cp_value; // null: unset
        unsigned mv_port;
    };
    // Unset, zero and text that is no number fall back to 1818. A value above the 16-bit range is
    // not refused but wraps: 70000 - 65536 = 4464.
    const Case v_cases[] = {{nullptr, 1818}, {"0", 1818}, {"abc", 1818}, {"8080", 8080}, {"70000", 4464}};
    DriverEnv v_env;
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_value != nullptr ? cr_case.cp_value : "unset");
        // Set before the driver is built, and each row builds a new driver, so no row sees the
        // port of the one before.
        ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", cr_case.cp_value);
        testsupport::LogCapture v_log(6);
        TelkCamDriver v_driver;
        EXPECT_EQ(cr_case.mv_port, v_driver.GetListener().GetPortNumber());
        EXPECT_TRUE(v_log.Contains("Server Port=" + std::to_string(cr_case.mv_port))) << v_log.All();
    }
}

TEST(TelkCamDriver, ConstructorWaitsForTheCameraAddress)
{
    DriverEnv v_env;
    // The cast gives the null entry the same type as the literals; a bare nullptr would leave the
    // list without a common element type. The other entries show that an IPv6 address, a host name
    // and an address of three parts all count as not defined.
    for (const char* cp_bad : {static_cast<const char*>(nullptr), "::1", "camera.local", "192.168.1"}) {
        SCOPED_TRACE(cp_bad != nullptr ? cp_bad : "unset");
        ScopedSettingsEnv::Set("VANTREL_CAMERA_IPADDRESS", cp_bad);
        testsupport::LogCapture v_log(6);
        TelkCamDriverConfig v_config;
        // Shortens the pause between tries to 20 ms. The log line still speaks of 1 second, as its
        // text is fixed.
        v_config.address_retry_ms = 20;
        // Atomic because the test reads it while the builder may still be running. p_driver is a
        // plain pointer and may be read only after the join.
        std::atomic<bool> v_built{false};
        std::unique_ptr<TelkCamDriver> p_driver;
        // The constructor blocks while the address is missing, so it runs on its own thread and
        // leaves the test free to watch the log and then supply the address.
        std::thread v_builder([&]() {
            p_driver = std::make_unique<TelkCamDriver>(v_config);
            v_built.store(true);
        });
        // Three lines prove that the wait repeats. This must not become a fatal assertion:
        // returning here would destroy a thread that is still joinable, which ends the process.
        EXPECT_TRUE(testsupport::WaitUntil(
            [&] { return v_log.Count("IP Address is not defined. So, it is going to retry after 1 second...") >= 3; }))
            << v_log.All();
        EXPECT_FALSE(v_built.load()) << "no address yet";
        EXPECT_EQ(1U, v_log.Count("[WARNG]")) << "the level-3 line comes once";
        ScopedSettingsEnv::Set("VANTREL_CAMERA_IPADDRESS", "0.0.0.0"); // set from another thread
        const auto v_set = Clock::now();
        v_builder.join();
        EXPECT_LT(MsSince(v_set), 1000);
        ASSERT_TRUE(v_built.load());
        EXPECT_EQ("0.0.0.0", std::string(p_driver->GetIPAddress().GetString()));
    }
}

TEST(TelkCamDriver, WaitForTheAddressEndsWhenTheProcessStops)
{
    DriverEnv v_env;
    ScopedSettingsEnv::Set("VANTREL_CAMERA_IPADDRESS", nullptr);
    std::atomic<bool> v_stop{false};
    TelkCamDriverConfig v_config;
    v_config.address_retry_ms = 20;
    // Holds a reference to v_stop, so the flag must outlive the driver that polls it. It is
    // declared before the config and the thread for that reason.
    v_config.stop_requested = [&v_stop]() { return v_stop.load(); };
    std::atomic<bool> v_threw{false};
    // The exception has to be caught on this thread, since one that leaves a thread's function
    // ends the process. The flag carries the result back to the test.
    std::thread v_builder([&]() {
        try {
            TelkCamDriver v_driver(v_config);
        } catch (const TelkCamDriverException&) {
            v_threw.store(true);
        }
    });
    // Leaves time for about five tries of 20 ms, so the stop normally meets a constructor that is
    // already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    v_stop.store(true);
    const auto v_start = Clock::now();
    v_builder.join();
    EXPECT_LT(MsSince(v_start), 1000);
    EXPECT_TRUE(v_threw.load());
}

TEST(TelkCamDriver, LoginStartsOneListenerAndKeepsThePasswordOutOfTheLog)
{
    DriverEnv v_env;
    const uint16_t v_port = FreePort();
    // A free port instead of the default, set before the driver is built, keeps the test apart
    // from others that listen on the same machine.
    ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(v_port).c_str());
    // Started before the driver exists so that the lines of both logins are captured for the
    // password check at the end.
    testsupport::LogCapture v_log(8888);
    TelkCamDriver v_driver;
    CallbackRecorder v_recorder;
    v_recorder.mp_listener = &v_driver.GetListener();
    EXPECT_EQ("http", std::string(v_driver.GetProtocol().GetString()));
    EXPECT_EQ(80U, v_driver.GetPortNumber());
    EXPECT_EQ("", v_driver.GetEventXml());
    // Both directions are expected to return 0 even before a login.
    EXPECT_EQ(0, v_driver.SetAlarmNotificationDestination(true));
    EXPECT_EQ(0, v_driver.SetAlarmNotificationDestination(false));

    // Set before the login because the login starts the listener, and a notification could arrive
    // from then on.
    v_driver.SetEventCallback(&CallbackRecorder::Callback, &v_recorder);
    EXPECT_TRUE(v_driver.TryLoginInfo(FixedString("admin"), FixedString(settingtest::CAMERA_PASSWORD),
                                      FixedString("https"), 443));
    ASSERT_TRUE(WaitListening(v_port));
    // The second login must take over the new protocol and port but leave the running listener
    // alone. A second listener on the same port is what the log checks below rule out.
    EXPECT_TRUE(v_driver.TryLoginInfo(FixedString("admin"), FixedString(settingtest::CAMERA_PASSWORD),
                                      FixedString("http"), 8081));
    EXPECT_EQ("http", std::string(v_driver.GetProtocol().GetString()));
    EXPECT_EQ(8081U, v_driver.GetPortNumber());
    EXPECT_EQ(ExpectedReply(), PostAndRead(v_port, NotifyRequest("<wsnt:Notify>" + std::string(300, 'n') + "</wsnt:Notify>")));
    EXPECT_EQ(1, v_recorder.mv_count.load());
    // Position 0 means that the stored XML begins with the body of the request, without the HTTP
    // header in front of it.
    EXPECT_EQ(0U, v_driver.GetEventXml().find("<wsnt:Notify>"));

    EXPECT_EQ(1U, v_log.Count("[Enter] TelkCamDriver::CgiThread::threadProc()")) << "one listener thread";
    EXPECT_FALSE(v_log.Contains("Stop waiting http request")) << "no second listener fighting for the port";
    EXPECT_TRUE(v_log.Contains(" ID: admin, Pass: ***)"));
    EXPECT_FALSE(v_log.Contains(settingtest::CAMERA_PASSWORD)) << "the password reaches no line, not even at 8888";
}

// ---- the driver's stop (also under ThreadSanitizer) ----

TEST(TelkCamDriverConcurrency, DestroyReturnsWhileTheCallbackHangs)
{
    DriverEnv v_env;
    const uint16_t v_port = FreePort();
    ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(v_port).c_str());
    auto p_driver = std::make_unique<TelkCamDriver>();
    // The test holds this lock to make the callback hang for as long as it needs.
    Mutex v_blocker;
    std::atomic<bool> v_entered{false};
    std::atomic<bool> v_left{false};
    // The callback is a plain function with one void pointer, so its lambda cannot capture and
    // reaches the test's variables through this struct. They live on the test's stack, which is
    // why the test waits for the callback and the listener thread to end before it returns.
    struct Context {
        Mutex* mp_blocker;
        std::atomic<bool>* mp_entered;
        std::atomic<bool>* mp_left;
    } v_context{&v_blocker, &v_entered, &v_left};
    p_driver->SetEventCallback(
        [](void* p_arg) {
            auto* p_ctx = static_cast<Context*>(p_arg);
            p_ctx->mp_entered->store(true);
            MutexLocker v_lock(*p_ctx->mp_blocker); // ignores the stop
            p_ctx->mp_left->store(true);
        },
        &v_context);
    p_driver->TryLoginInfo(FixedString("u"), FixedString("p"), FixedString("http"), 80);
    ASSERT_TRUE(WaitListening(v_port));
    // Taken before the request is sent; otherwise the callback could run through before the driver
    // is destroyed and the test would prove nothing.
    v_blocker.GetLock();
    // Sent from its own thread because the hanging callback may hold back the reply, and the test
    // must go on to destroy the driver meanwhile.
    std::thread v_client([v_port]() { PostAndRead(v_port, NotifyRequest(std::string(300, 'h')), 3000); });
    if (!maineventtest::WaitUntil([&v_entered]() { return v_entered.load(); })) {
        // Unlock and join come before FAIL, which returns from the test at once: the client thread
        // would otherwise be destroyed while still joinable, and that ends the process.
        v_blocker.ReleaseLock();
        v_client.join();
        FAIL() << "the callback never ran";
    }
    const auto v_start = Clock::now();
    // Drops the only owner, so the destructor and its stop of the listener run here while the
    // callback is blocked.
    p_driver.reset();
    const auto v_release_ms = MsSince(v_start);
    // Released while the callback still hangs: the stop waited only its own bounded time
    // for the listener's thread (a loaded machine may add to it), not for the callback.
    EXPECT_FALSE(v_left.load()) << "the driver is released without waiting for the callback";
    EXPECT_LT(v_release_ms, DURedEzo_RazirOvEVud::Limits::LISTENER_STOP_WAIT_MS + 10000) << "the stop's wait is bounded";
    // Must stay after the two checks above: once the lock is free the callback can finish, and
    // v_left would no longer show that the driver was released first.
    v_blocker.ReleaseLock();
    v_client.join();
    EXPECT_TRUE(maineventtest::WaitUntil([&v_left]() { return v_left.load(); }));
    EXPECT_TRUE(maineventtest::WaitUntil([v_port]() { return !IsListening(v_port); }))
        << "the abandoned listener's thread has ended";
}

TEST(TelkCamDriverConcurrency, CallbackDropsTheLastReferenceOfTheDriver)
{
    DriverEnv v_env;
    const uint16_t v_port = FreePort();
    ScopedSettingsEnv::Set("VANTREL_IPRO_ALARM_PORT", std::to_string(v_port).c_str());
    testsupport::LogCapture v_log(6);
    // Holds the only reference to the driver, which the callback takes away.
    struct Holder {
        std::mutex mv_mutex; // guards mp_driver
        std::shared_ptr<TelkCamDriver> mp_driver;
        std::atomic<bool> mv_released{false};
    } v_holder;
    v_holder.mp_driver = std::make_shared<TelkCamDriver>();
    v_holder.mp_driver->SetEventCallback(
        [](void* p_arg) {
            auto* p_holder = static_cast<Holder*>(p_arg);
            // The reference is moved out under the lock but dropped after the lock is released, so
            // the driver's destructor does not run with mv_mutex held.
            std::shared_ptr<TelkCamDriver> p_last;
            {
                std::lock_guard<std::mutex> v_lock(p_holder->mv_mutex);
                p_last.swap(p_holder->mp_driver);
            }
            p_last.reset(); // the driver's destructor runs on the listener thread
            // Reached only when the destructor has returned. A stop that waited for its own thread
            // would never get here, and the wait for this flag would fail.
            p_holder->mv_released.store(true);
        },
        &v_holder);
    // Read without the lock, which holds only because the callback waits for a request and none
    // has been sent yet. After the request below the test must not touch mp_driver.
    v_holder.mp_driver->TryLoginInfo(FixedString("u"), FixedString("p"), FixedString("http"), 80);
    ASSERT_TRUE(WaitListening(v_port));
    PostAndRead(v_port, NotifyRequest(std::string(300, 's')), 3000);
    EXPECT_TRUE(maineventtest::WaitUntil([&v_holder]() { return v_holder.mv_released.load(); }))
        << "no deadlock inside the callback";
    EXPECT_TRUE(maineventtest::WaitUntil([v_port]() { return !IsListening(v_port); }))
        << "the listener thread has ended";
    // Shows that the stop noticed it was running on the listener thread, and did not merely return
    // early for another reason.
    EXPECT_TRUE(v_log.Contains("Called on the listener thread itself."));
}

// ---- the factory of the event thread ----

TEST(TelkCamDriver, EventThreadCreatesTheRealDriverOnce)
{
    maineventtest::EventThreadFixture v_fix;
    // Installed before the thread starts, so that the thread finds the real factory from the
    // beginning.
    SetDriverFactories(DefaultDriverFactories());
    MainEventThread& r_thread = v_fix.Start();
    std::shared_ptr<ITelkCamDriver> p_first = r_thread.CreateTelkCamDriver();
    ASSERT_TRUE(p_first);
    // The event thread hands out only the interface; the cast proves that the real driver stands
    // behind it and not a test double.
    EXPECT_NE(nullptr, dynamic_cast<TelkCamDriver*>(p_first.get()));
    EXPECT_EQ(p_first, r_thread.CreateTelkCamDriver()) << "an existing driver is reused";
    EXPECT_EQ(p_first, r_thread.GetTelkCamDriver());
    // Needed before the factory is taken away: an existing driver is reused, so without this stop
    // the next creation would return the old driver instead of nothing.
    r_thread.StopCamDriver();

    SetDriverFactories(DriverFactories());
    EXPECT_FALSE(r_thread.CreateTelkCamDriver()) << "without a factory nothing is created";
    // The factories are set by a free function and outlast this test's fixture, so the default
    // ones are put back for the tests that run later.
    SetDriverFactories(DefaultDriverFactories());
}

} // namespace
} // namespace camdrivertest
