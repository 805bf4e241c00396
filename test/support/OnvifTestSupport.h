// OnvifTestSupport.h
// Helpers of the ONVIF tests: the shared ONVIF schema validator (../shared/onvif beside
// the project root) and small XML fixtures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DURedEzo_HTTPCommToCam.h"
#include "OnvifClient.h"
#include "OnvifHandler.h"

namespace onviftest {

// Path of ../shared/onvif/validate, or empty when the folder is absent.
std::string ValidatorPath();

// Skips the current test with a visible notice when the validator folder is absent, and
// fails it when CI=true. Use as: if (!onviftest::RequireValidator()) return;
bool RequireValidator();

struct ValidationResult {
    int mv_exit_code = -1;
    std::string mv_output; // the validator's error lines
};

// Validates every message (one run of the validator for all of them).
ValidationResult ValidateMessages(const std::vector<std::string>& cr_messages, bool v_require_security,
                                  const std::string& cr_password = "");

// The fake camera (test/peers/fake_camera.py) and its control interface.
class FakeCamera
{
public:
    // Extra arguments of the peer, e.g. {"--user", "root", "--password", "pw", "--port", "8080"}.
    explicit FakeCamera(const std::vector<std::string>& cr_args = {});
    ~FakeCamera();
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    bool IsRunning() const;
    int Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>"

    // POST /_control with the JSON rule, e.g. {"action":"GetProfiles","status":500}.
    void Control(const std::string& cr_json);
    void Reset();
    // POST /_scenario: the default state with these top-level keys replaced (JSON object
    // text); also forgets the journal. POST /_patch: replaces keys of the current state.
    void Scenario(const std::string& cr_json);
    void Patch(const std::string& cr_json);
    // POST /_notify: the camera posts a Notify to the consumer of its last Subscribe; the
    // consumer's HTTP status (0 when none answered).
    int Notify(const std::string& cr_json);
    // GET /_requests and /_errors as JSON texts.
    std::string Requests();
    std::string Errors();
    // The actions of the journal in arrival order, and each with its path ("action path").
    std::vector<std::string> Journal();
    std::vector<std::string> JournalWithPaths();
    // One entry per profile the camera holds: "token|venc|vsrc|aenc|asrc|ptz".
    std::vector<std::string> Profiles();
    // Fails the current test when the camera saw an invalid request; prints the notice (or
    // fails when CI=true) when its validator was absent.
    void ExpectNoInvalidRequests();

private:
    struct Impl;
    Impl* mp_impl; // owned
};

// A fake camera and a camera HTTP worker of their own; clients and handlers that send
// through that worker.
class CameraPeer
{
public:
    // cr_camera_args: extra arguments of the fake camera (see FakeCamera).
    explicit CameraPeer(const std::vector<std::string>& cr_camera_args = {});
    ~CameraPeer();
    CameraPeer(const CameraPeer&) = delete;
    CameraPeer& operator=(const CameraPeer&) = delete;

    bool IsReady() const { return mv_started; }
    FakeCamera& Camera() { return mv_camera; }

    // A client with the credentials and the four service addresses set.
    std::unique_ptr<ONVIFCommunicationLib::OnvifClient> NewClient(const std::string& cr_password = "camera-pass");
    // A new, uninitialised handler whose client sends through this peer's worker.
    std::unique_ptr<ONVIFCommunicationLib::OnvifHandler> NewHandler();
    // Init of the handler for this camera (address 127.0.0.1, its port, user "admin").
    ONVIFCommunicationLib::OnvifResult Init(ONVIFCommunicationLib::IOnvifHandler& r_handler,
                                            const std::string& cr_password = "camera-pass",
                                            const std::string& cr_profile = "ruziZEZ");

private:
    FakeCamera mv_camera;
    std::shared_ptr<DURedEzo_RazirOvEVud::HttpCommToCameraThread> mp_worker;
    bool mv_started = false;
};

// A suite with one fake camera and worker for all its tests. Each test starts from the
// default scenario with an empty journal and ends with the camera's validity check.
class CameraSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { sp_peer = new CameraPeer; }
    static void TearDownTestSuite()
    {
        delete sp_peer;
        sp_peer = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(sp_peer->IsReady()) << "fake camera or HTTP worker did not start";
        Camera().Scenario("{}");
    }
    void TearDown() override
    {
        if (sp_peer->IsReady()) {
            Camera().ExpectNoInvalidRequests();
        }
    }
    static CameraPeer& Peer() { return *sp_peer; }
    static FakeCamera& Camera() { return sp_peer->Camera(); }
    // A handler initialised for the camera, with the journal emptied after its Init.
    static std::unique_ptr<ONVIFCommunicationLib::OnvifHandler> InitialisedHandler();
    // The request texts of the handler's last operation, each followed by a line feed.
    static std::string SentRequests(ONVIFCommunicationLib::IOnvifHandler& r_handler);
    static std::string LastError(ONVIFCommunicationLib::IOnvifHandler& r_handler);

private:
    static CameraPeer* sp_peer;
};

// The lines of a text (without their line feeds; no empty last line).
std::vector<std::string> SplitLines(const std::string& cr_text);

// One HTTP exchange with a test peer through libcurl: returns the status (0 on failure).
int HttpExchange(const std::string& cr_method, const std::string& cr_url, const std::string& cr_body,
                 std::string& r_reply);

// The text as a JSON string literal (quotes included).
std::string JsonString(const std::string& cr_text);

// A SOAP 1.2 envelope around the body text.
std::string SoapReply(const std::string& cr_body);

} // namespace onviftest
