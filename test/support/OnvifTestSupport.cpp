// OnvifTestSupport.cpp
#include "support/OnvifTestSupport.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "support/CiSkip.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"

namespace onviftest {

// Runs the ONVIF tests against real peers: a Python validator started through the shell, and a
// fake camera process steered and read back over HTTP. FakeCamera wraps the camera's control
// paths, CameraPeer adds the HTTP worker through which clients and handlers send, and CameraSuite
// shares one such peer among the tests of a suite. Steering calls fail the current test when the
// camera does not answer 200, while the plain reads hand back whatever text arrived.
std::string ValidatorPath()
{
    const std::string v_path = testsupport::SourcePath("../shared/onvif/validate");
    struct stat v_stat{};
    return ::stat(v_path.c_str(), &v_stat) == 0 ? v_path : std::string();
}

// Only reports; it cannot end the caller's test. On false the caller must return by itself, and
// outside CI that test then counts as passed, not as skipped.
bool RequireValidator()
{
    if (!ValidatorPath().empty()) {
        return true;
    }
    if (testsupport::IsCiRun()) {
        ADD_FAILURE() << "the ONVIF schema validator ../shared/onvif is missing (required when CI=true)";
        return false;
    }
    std::fprintf(stderr, "NOTICE: ../shared/onvif is absent: ONVIF schema validation skipped\n");
    return false;
}

// Writes the messages as m0.xml, m1.xml and so on into a temporary directory and passes them all
// to one command, in the order given. An empty password adds no option. The output has to be read
// before returning, because the directory belongs to this call.
ValidationResult ValidateMessages(const std::vector<std::string>& cr_messages, bool v_require_security,
                                  const std::string& cr_password)
{
    ValidationResult v_result;
    testsupport::TempDir v_dir;
    std::string v_command = "/usr/bin/python3 '" + ValidatorPath() + "'";
    if (v_require_security) {
        v_command += " --require-security";
    }
    if (!cr_password.empty()) {
        v_command += " --password '" + cr_password + "'";
    }
    for (size_t v_index = 0; v_index < cr_messages.size(); ++v_index) {
        const std::string v_file = v_dir.File("m" + std::to_string(v_index) + ".xml");
        testsupport::WriteWholeFile(v_file, cr_messages[v_index]);
        v_command += " '" + v_file + "'";
    }
    const std::string v_out = v_dir.File("out.txt");
    v_command += " >'" + v_out + "' 2>&1";
    const int v_status = std::system(v_command.c_str());
    // system() returns a wait status, not the exit code: exit code 2 arrives as 512. A validator
    // ended by a signal, or a shell that could not be started, gives -1.
    v_result.mv_exit_code = WIFEXITED(v_status) ? WEXITSTATUS(v_status) : -1;
    v_result.mv_output = testsupport::ReadWholeFile(v_out);
    return v_result;
}

int HttpExchange(const std::string& cr_method, const std::string& cr_url, const std::string& cr_body,
                 std::string& r_reply)
{
    return testsupport::HttpExchange(cr_method, cr_url, cr_body, r_reply);
}

// Defined here so that the header needs no PeerProcess; the destructor must therefore stay in this
// file, where the type is complete.
struct FakeCamera::Impl {
    testsupport::PeerProcess mv_peer;
    bool mv_running = false;
};

// A peer that started but reported no port counts as not running, since BaseUrl() would be useless
// without one.
FakeCamera::FakeCamera(const std::vector<std::string>& cr_args) : mp_impl(new Impl)
{
    mp_impl->mv_running = mp_impl->mv_peer.StartPython("fake_camera.py", cr_args) && mp_impl->mv_peer.Port() > 0;
}

FakeCamera::~FakeCamera()
{
    delete mp_impl;
}

bool FakeCamera::IsRunning() const
{
    return mp_impl->mv_running;
}

int FakeCamera::Port() const
{
    return mp_impl->mv_peer.Port();
}

std::string FakeCamera::BaseUrl() const
{
    return "http://127.0.0.1:" + std::to_string(Port());
}

// A failed exchange is recorded with the JSON sent, but the test goes on.
void FakeCamera::Control(const std::string& cr_json)
{
    std::string v_reply;
    EXPECT_EQ(200, HttpExchange("POST", BaseUrl() + "/_control", cr_json, v_reply)) << cr_json;
}

void FakeCamera::Reset()
{
    std::string v_reply;
    EXPECT_EQ(200, HttpExchange("POST", BaseUrl() + "/_reset", "{}", v_reply));
}

void FakeCamera::Scenario(const std::string& cr_json)
{
    std::string v_reply;
    EXPECT_EQ(200, HttpExchange("POST", BaseUrl() + "/_scenario", cr_json, v_reply)) << cr_json;
}

void FakeCamera::Patch(const std::string& cr_json)
{
    std::string v_reply;
    EXPECT_EQ(200, HttpExchange("POST", BaseUrl() + "/_patch", cr_json, v_reply)) << cr_json;
}

std::vector<std::string> FakeCamera::JournalWithPaths()
{
    std::string v_reply;
    HttpExchange("GET", BaseUrl() + "/_journal", "", v_reply);
    return SplitLines(v_reply);
}

std::vector<std::string> FakeCamera::Journal()
{
    std::vector<std::string> v_actions;
    for (const std::string& cr_line : JournalWithPaths()) {
        // "GetProfiles /onvif/services" becomes "GetProfiles"; a line without a space is kept
        // whole.
        v_actions.push_back(cr_line.substr(0, cr_line.find(' ')));
    }
    return v_actions;
}

std::vector<std::string> FakeCamera::Profiles()
{
    std::string v_reply;
    HttpExchange("GET", BaseUrl() + "/_profiles", "", v_reply);
    return SplitLines(v_reply);
}

int FakeCamera::Notify(const std::string& cr_json)
{
    std::string v_reply;
    EXPECT_EQ(200, HttpExchange("POST", BaseUrl() + "/_notify", cr_json, v_reply)) << cr_json;
    const size_t v_at = v_reply.find("\"status\":");
    // Skips the 9 characters of the key and its colon; atoi also skips blanks, so {"status": 200}
    // gives 200.
    return v_at == std::string::npos ? 0 : std::atoi(v_reply.c_str() + v_at + 9);
}

std::string FakeCamera::Requests()
{
    std::string v_reply;
    HttpExchange("GET", BaseUrl() + "/_requests", "", v_reply);
    return v_reply;
}

std::string FakeCamera::Errors()
{
    std::string v_reply;
    HttpExchange("GET", BaseUrl() + "/_errors", "", v_reply);
    return v_reply;
}

// Compares text, not parsed JSON, so it depends on the exact spacing of the camera's reply. With
// the validator absent the empty error list is still required.
void FakeCamera::ExpectNoInvalidRequests()
{
    const std::string v_errors = Errors();
    if (v_errors.find("\"validator\": \"absent\"") != std::string::npos) {
        RequireValidator(); // notice, or a failure when CI=true
    }
    EXPECT_NE(std::string::npos, v_errors.find("\"errors\": []")) << v_errors;
}

std::vector<std::string> SplitLines(const std::string& cr_text)
{
    std::vector<std::string> v_lines;
    std::istringstream v_stream(cr_text);
    std::string v_line;
    while (std::getline(v_stream, v_line)) {
        v_lines.push_back(v_line);
    }
    return v_lines;
}

// Null except between a suite's SetUpTestSuite and TearDownTestSuite.
CameraPeer* CameraSuite::sp_peer = nullptr;

std::unique_ptr<ONVIFCommunicationLib::OnvifHandler> CameraSuite::InitialisedHandler()
{
    std::unique_ptr<ONVIFCommunicationLib::OnvifHandler> p_handler = Peer().NewHandler();
    EXPECT_EQ(ONVIFCommunicationLib::ESuccess, Peer().Init(*p_handler));
    // Init may itself send requests; resetting afterwards leaves only the test's own in the
    // journal.
    Camera().Reset();
    return p_handler;
}

std::string CameraSuite::SentRequests(ONVIFCommunicationLib::IOnvifHandler& r_handler)
{
    ONVIFCommunicationLib::SoapMessageLog v_messages;
    r_handler.GetLastSoapMsg(v_messages);
    std::string v_all;
    for (const auto& cr_pair : v_messages) {
        v_all += cr_pair.first + "\n";
    }
    return v_all;
}

std::string CameraSuite::LastError(ONVIFCommunicationLib::IOnvifHandler& r_handler)
{
    std::string v_error;
    r_handler.GetLastErrMsg(v_error);
    return v_error;
}

// The worker is started even if the camera failed; IsReady() needs both.
CameraPeer::CameraPeer(const std::vector<std::string>& cr_camera_args)
    : mv_camera(cr_camera_args), mp_worker(std::make_shared<DURedEzo_RazirOvEVud::HttpCommToCameraThread>())
{
    mv_started = mp_worker->StartThread(true) && mv_camera.IsRunning();
}

// The worker is stopped while the camera still exists, since members are destroyed after this
// body.
CameraPeer::~CameraPeer()
{
    mp_worker->StopWorker(10000);
}

std::unique_ptr<ONVIFCommunicationLib::OnvifClient> CameraPeer::NewClient(const std::string& cr_password)
{
    using namespace ONVIFCommunicationLib;
    auto p_client = std::make_unique<OnvifClient>(std::make_unique<HttpSender>(mp_worker));
    p_client->SetCredentials("admin", cr_password);
    p_client->SetServiceAddress(PortDevice, mv_camera.BaseUrl() + "/onvif/device_service");
    // Media, PTZ and events share one path; only the device service has its own.
    for (int v_port : {PortMedia, PortPtz, PortEvents}) {
        p_client->SetServiceAddress(v_port, mv_camera.BaseUrl() + "/onvif/services");
    }
    return p_client;
}

std::unique_ptr<ONVIFCommunicationLib::OnvifHandler> CameraPeer::NewHandler()
{
    using namespace ONVIFCommunicationLib;
    return std::make_unique<OnvifHandler>(std::make_unique<OnvifClient>(std::make_unique<HttpSender>(mp_worker)));
}

ONVIFCommunicationLib::OnvifResult CameraPeer::Init(ONVIFCommunicationLib::IOnvifHandler& r_handler,
                                                    const std::string& cr_password, const std::string& cr_profile)
{
    return r_handler.Init("127.0.0.1", mv_camera.Port(), "admin", cr_password, cr_profile, "127.0.0.1", 1818);
}

// Escapes quotes, backslashes and line feeds, so a"b becomes "a\"b".
std::string JsonString(const std::string& cr_text)
{
    std::string v_json = "\"";
    for (const char v_char : cr_text) {
        if (v_char == '"' || v_char == '\\') {
            v_json += '\\';
            v_json += v_char;
        } else if (v_char == '\n') {
            v_json += "\\n";
        } else {
            v_json += v_char;
        }
    }
    return v_json + "\"";
}

// The body is inserted verbatim and may use the prefixes declared here, such as trt or tptz,
// without declaring them again.
std::string SoapReply(const std::string& cr_body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tt=\"http://www.onvif.org/ver10/schema\" xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
           "xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\" xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\" "
           "xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\" xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
           "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><env:Body>" +
           cr_body + "</env:Body></env:Envelope>";
}

} // namespace onviftest
