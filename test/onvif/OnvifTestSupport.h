// OnvifTestSupport.h
// Helpers of the ONVIF tests: the shared ONVIF schema validator (../shared/onvif beside
// the project root) and small XML fixtures.
#pragma once

#include <string>
#include <vector>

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
    FakeCamera();
    ~FakeCamera();
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    bool IsRunning() const;
    int Port() const;
    std::string BaseUrl() const; // "http://127.0.0.1:<port>"

    // POST /_control with the JSON rule, e.g. {"action":"GetProfiles","status":500}.
    void Control(const std::string& cr_json);
    void Reset();
    // GET /_requests and /_errors as JSON texts.
    std::string Requests();
    std::string Errors();
    // Fails the current test when the camera saw an invalid request; prints the notice (or
    // fails when CI=true) when its validator was absent.
    void ExpectNoInvalidRequests();

private:
    struct Impl;
    Impl* mp_impl; // owned
};

// One HTTP exchange with a test peer through libcurl: returns the status (0 on failure).
int HttpExchange(const std::string& cr_method, const std::string& cr_url, const std::string& cr_body,
                 std::string& r_reply);

// A SOAP 1.2 envelope around the body text.
std::string SoapReply(const std::string& cr_body);

} // namespace onviftest
