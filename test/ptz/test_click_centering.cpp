// test_click_centering.cpp
// "desiredClickCentering" through the whole client: the resolution of the recorder's
// pending movie setting, the credential service on a private D-Bus and the VAPIX
// stand-in on this process's loopback block at the camera's port.
#include "DURedEzo_PtzProcedures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "ptz/PtzLab.h"
#include "support/LogCapture.h"
#include "support/LoopbackBlock.h"
#include "support/VapixPeers.h"
#include "support/Wait.h"

using namespace ptztest;

namespace {

const char* const USER = "svc";
const char* const PASSWORD = "Vapix-Pa55-Secret";
const char* const LOOKUP_TEXT = "the index is out of range or the name does not exists.";
const std::pair<int32_t, int32_t> FULL_HD{1920, 1080};

std::string Request(const std::string& cr_query)
{
    return "REQUEST GET /axis-cgi/com/ptz.cgi?" + cr_query + " AUTH ok USER " + USER;
}

// Puts the click-centering limits and address back when a test ends.
class ScopedClickConfig
{
public:
    ScopedClickConfig() : mv_saved(GetClickCenteringConfig()) {}
    ~ScopedClickConfig() { SetClickCenteringConfig(mv_saved); }
    ScopedClickConfig(const ScopedClickConfig&) = delete;
    ScopedClickConfig& operator=(const ScopedClickConfig&) = delete;

private:
    VAPIXClientConfig mv_saved;
};

// A PTZ camera whose recorder has a 1920x1080 movie setting, the VAPIX user name
// setting USER, the credential service (cr_bus_args; by default it answers USER and
// PASSWORD) and the VAPIX stand-in (further arguments cr_vapix_args), which click
// centering reaches at its address.
class ClickLab
{
public:
    explicit ClickLab(unsigned v_index) : mv_ptz(v_index), mv_peers(testsupport::LoopbackAddress(100 + v_index)) {}

    bool Start(const std::vector<std::string>& cr_bus_args = {"--answer", std::string(USER) + ":" + PASSWORD},
               const std::vector<std::string>& cr_vapix_args = {})
    {
        ::setenv("VAPIXUserName", USER, 1); // restored with the lab's settings environment
        if (!mv_ptz.Start() || !mv_ptz.SeedMovieSetting(FULL_HD) || !mv_peers.StartBus(cr_bus_args)) {
            return false;
        }
        std::vector<std::string> v_args = VapixArgs();
        v_args.insert(v_args.end(), cr_vapix_args.begin(), cr_vapix_args.end());
        if (!mv_peers.StartVapix(v_args)) {
            return false;
        }
        VAPIXClientConfig v_config = GetClickCenteringConfig();
        v_config.vapix_address = mv_peers.mv_vapix_address;
        SetClickCenteringConfig(v_config);
        return true;
    }
    // The stand-in's arguments besides its address: the camera's port, the credentials.
    std::vector<std::string> VapixArgs() const
    {
        return {"--port", std::to_string(mv_ptz.mv_lab.mv_camera.Port()), "--user", USER, "--password", PASSWORD};
    }
    std::string Click(const std::string& cr_items, int v_timeout_ms = 30000)
    {
        return mv_ptz.Call("desiredClickCentering", cr_items, v_timeout_ms);
    }

    PtzLab mv_ptz; // first: its settings environment outlives the peers' variables
    testsupport::VapixPeers mv_peers;
    ScopedClickConfig mv_config;
};

} // namespace

// The clicked point becomes pixels of the pending setting's picture (its last pixel
// included, the largest and smallest sides accepted); the camera receives the centering
// request with the service account's credentials from D-Bus, and the method is answered
// "OK". A refusal of the camera is "Click Centering CGI failed.". The password reaches no
// log line.
TEST(ClickCenteringTest, CentresThroughVapixWithTheBusCredentials)
{
    testsupport::LogCapture v_log(8888);
    ClickLab v_lab(1);
    ASSERT_TRUE(v_lab.Start());
    struct Case {
        std::pair<int32_t, int32_t> mv_size;
        const char* cp_items;
        const char* cp_query;
    };
    const Case v_cases[] = {
        {FULL_HD, "\"coordinate_X\":0.5,\"coordinate_Y\":0.5", "center=959,539&imagewidth=1920&imageheight=1080"},
        {FULL_HD, "\"coordinate_X\":0,\"coordinate_Y\":1", "center=0,1079&imagewidth=1920&imageheight=1080"},
        {{65535, 1}, "\"coordinate_X\":1,\"coordinate_Y\":0.5", "center=65534,0&imagewidth=65535&imageheight=1"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_query);
        ASSERT_TRUE(v_lab.mv_ptz.SeedMovieSetting(cr_case.mv_size));
        EXPECT_EQ(Ok(), v_lab.Click(cr_case.cp_items));
        EXPECT_EQ("CALL \"svc\"", v_lab.mv_peers.NextCall());
        EXPECT_EQ(Request(cr_case.cp_query), v_lab.mv_peers.NextRequest());
    }
    EXPECT_EQ(std::vector<std::string>{}, TakeFaults());

    // A camera that refuses the request.
    testsupport::PeerProcess v_refusing;
    std::vector<std::string> v_args{"--address", testsupport::LoopbackAddress(200), "--status", "403"};
    const std::vector<std::string> v_common = v_lab.VapixArgs();
    v_args.insert(v_args.end(), v_common.begin(), v_common.end());
    ASSERT_TRUE(v_refusing.StartPython("vapix_peer.py", v_args));
    VAPIXClientConfig v_config = GetClickCenteringConfig();
    v_config.vapix_address = testsupport::LoopbackAddress(200);
    SetClickCenteringConfig(v_config);
    ASSERT_TRUE(v_lab.mv_ptz.SeedMovieSetting(FULL_HD));
    EXPECT_EQ(Ng("unknownError", "Click Centering CGI failed."), v_lab.Click("\"coordinate_X\":0.5,\"coordinate_Y\":0.5"));
    std::string v_line;
    EXPECT_TRUE(v_refusing.ReadLine(v_line));
    EXPECT_EQ(Request("center=959,539&imagewidth=1920&imageheight=1080"), v_line);
    EXPECT_TRUE(v_log.Contains("[VAPIX] Error Response on 'Click Centering'. (403, Forbidden)")) << v_log.All();

    EXPECT_FALSE(v_log.Contains(PASSWORD)) << v_log.All();
}

// Refused clicks and pictures reach neither the credential service nor the camera: a
// coordinate outside 0 to 1 or missing (X is checked first), a coordinate of the wrong
// type, a picture side outside 1 to 65,535 (the request carries 16-bit numbers: 70,000
// would be sent as 4,464 and a negative side wrapped), a setting without a resolution,
// and no recorder at all (as after a device setting that deleted it).
TEST(ClickCenteringTest, RefusalsReachNeitherTheBusNorTheCamera)
{
    ClickLab v_lab(2);
    ASSERT_TRUE(v_lab.Start());
    const char* const MIDDLE = "\"coordinate_X\":0.5,\"coordinate_Y\":0.5";
    const auto v_range_text = [](const char* cp_size) {
        return std::string("The resolution of the movie setting (") + cp_size + ") is out of range 1 ~ 65535.";
    };
    struct Case {
        std::optional<std::pair<int32_t, int32_t>> mv_size;
        const char* cp_items;
        std::string mv_answer;
        std::string mv_fault; // "code|message" of the fault report, or empty
    };
    const std::string v_x_range = Ng("parameterError: coordinate_X", "The coordinate_X should be in range 0 ~ 1");
    const std::string v_y_range = Ng("parameterError: coordinate_Y", "The coordinate_Y should be in range 0 ~ 1");
    const Case v_cases[] = {
        {FULL_HD, "\"coordinate_X\":1.01,\"coordinate_Y\":0.5", v_x_range, ""},
        {FULL_HD, "\"coordinate_X\":-0.01,\"coordinate_Y\":0.5", v_x_range, ""},
        {FULL_HD, "\"coordinate_X\":0.5,\"coordinate_Y\":1.01", v_y_range, ""},
        {FULL_HD, "\"coordinate_X\":0.5,\"coordinate_Y\":-0.01", v_y_range, ""},
        {FULL_HD, "\"coordinate_X\":2", v_x_range, ""},
        {FULL_HD, "\"coordinate_Y\":0.5", Ng("parameterError: coordinate_X", "The coordinate_X does not exist."),
         std::string("errorSoftException|") + LOOKUP_TEXT},
        {FULL_HD, "\"coordinate_X\":0.5", Ng("parameterError: coordinate_Y", "The coordinate_Y does not exist."),
         std::string("errorSoftException|") + LOOKUP_TEXT},
        {FULL_HD, "\"coordinate_X\":\"0.5\",\"coordinate_Y\":0.5", Ng("parameterError: Unexpected JSON", "coordinate_X"), ""},
        {std::make_pair(0, 1080), MIDDLE, Ng("cameraControlError", v_range_text("0x1080")),
         "errorSoftException|" + v_range_text("0x1080")},
        {std::make_pair(70000, 1080), MIDDLE, Ng("cameraControlError", v_range_text("70000x1080")),
         "errorSoftException|" + v_range_text("70000x1080")},
        {std::make_pair(1920, -1), MIDDLE, Ng("cameraControlError", v_range_text("1920x-1")),
         "errorSoftException|" + v_range_text("1920x-1")},
        {std::make_pair(1920, 65536), MIDDLE, Ng("cameraControlError", v_range_text("1920x65536")),
         "errorSoftException|" + v_range_text("1920x65536")},
        {std::nullopt, MIDDLE, Ng("cameraControlError", "bad optional access"), "errorSoftException|bad optional access"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_items + (cr_case.mv_size ? " " + std::to_string(cr_case.mv_size->first) + "x" +
                                                               std::to_string(cr_case.mv_size->second)
                                                         : std::string(" no resolution")));
        ASSERT_TRUE(v_lab.mv_ptz.SeedMovieSetting(cr_case.mv_size));
        EXPECT_EQ(cr_case.mv_answer, v_lab.Click(cr_case.cp_items));
        const std::vector<std::string> v_faults = TakeFaults();
        EXPECT_EQ(cr_case.mv_fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{cr_case.mv_fault},
                  v_faults);
    }

    ASSERT_TRUE(v_lab.mv_ptz.OnEventThread([](MainEventThread& r_mother) { r_mother.DeleteH264Movie(); }));
    EXPECT_EQ(Ng("unknownError", "GetH264MoviePtr cannot be obtained and is NULL"), v_lab.Click(MIDDLE));
    EXPECT_EQ(std::vector<std::string>{}, TakeFaults());

    // Both peers print their line before they answer, and every click has been answered.
    EXPECT_EQ("<none>", v_lab.mv_peers.NextCall(300));
    EXPECT_EQ("<none>", v_lab.mv_peers.NextRequest(300));
}

// A credential service that is gone from the bus: "cameraControlError" with the VAPIX
// client's message (at most 128 characters), a fault report, and no request to the camera.
TEST(ClickCenteringTest, CredentialServiceGone)
{
    ClickLab v_lab(3);
    ASSERT_TRUE(v_lab.Start({"--no-service"}));
    const std::string v_answer = v_lab.Click("\"coordinate_X\":0.5,\"coordinate_Y\":0.5");
    const std::string v_start = "\"result\":\"NG\",\"code\":\"cameraControlError\",\"message\":\"";
    ASSERT_EQ(0U, v_answer.rfind(v_start + "Error invoking D-Bus method: ", 0)) << v_answer;
    const std::string v_message = v_answer.substr(v_start.size(), v_answer.size() - v_start.size() - 2);
    EXPECT_LE(v_message.size(), 128U) << v_message;
    const std::vector<std::string> v_faults = TakeFaults();
    ASSERT_EQ(1U, v_faults.size());
    EXPECT_EQ("errorSoftException|" + v_message, v_faults[0]);
    EXPECT_EQ("<none>", v_lab.mv_peers.NextRequest(300));
}

// A VAPIX server that accepts the request and never answers holds the event thread no
// longer than the VAPIX client's limits (the product's: connect 5 s, total 20 s; here a
// total of 1 s): the method is answered "cameraControlError" with the transfer's time-out,
// and the event thread takes the next method.
TEST(ClickCenteringTest, HungVapixServerEndsWithinTheLimits)
{
    const VAPIXClientConfig v_product = GetClickCenteringConfig();
    EXPECT_EQ(5000U, v_product.connect_timeout_ms);
    EXPECT_EQ(20000U, v_product.total_timeout_ms);

    ClickLab v_lab(4);
    ASSERT_TRUE(v_lab.Start({"--answer", std::string(USER) + ":" + PASSWORD}, {"--silent"}));
    VAPIXClientConfig v_config = GetClickCenteringConfig();
    v_config.total_timeout_ms = 1000;
    SetClickCenteringConfig(v_config);

    // Well below the product's total limit: an answer after it would miss this wait.
    EXPECT_EQ(Ng("cameraControlError", "fail in cURL operation. Returned Code = 28"),
              v_lab.Click("\"coordinate_X\":0.5,\"coordinate_Y\":0.5", 15000));
    EXPECT_EQ(Request("center=959,539&imagewidth=1920&imageheight=1080"), v_lab.mv_peers.NextRequest());
    TakeFaults();
    EXPECT_EQ(Ok(), v_lab.mv_ptz.Call("requestReportPtz", "", 15000)) << "the event thread is free again";
}
