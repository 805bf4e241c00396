// WholeClient.cpp
#include "support/WholeClient.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/LoopbackBlock.h"
#include "support/RecordingMngFakes.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Peers written in Python import their packages and load schemas before they listen:
// on a machine whose cores are all busy that takes far longer than on an idle one.
constexpr int PEER_READY_MS = 60000;
// The loopback address of the client's notification listener (index in the block).
constexpr unsigned LISTENER_ADDRESS_INDEX = 5;

} // namespace

// The body runs before the members are destroyed, so the programs are stopped while mv_lab and its
// directory object still exist.
WholeClient::~WholeClient()
{
    Stop();
}

// Returns false so that a failing step can record its reason and leave in one statement.
bool WholeClient::Fail(const std::string& cr_what)
{
    mv_error = cr_what;
    return false;
}

// Passes the port in mv_stream_port and then stores the one the server reports. A server that
// reported 40001 is therefore asked for 40001 again on a restart, and the stream address already
// given to the camera stays right.
bool WholeClient::StartStream()
{
    // A copy, so that mv_stream_argv does not gain another --port at each restart.
    std::vector<std::string> v_argv = mv_stream_argv;
    v_argv.insert(v_argv.end(), {"--port", std::to_string(mv_stream_port)});
    if (!mv_stream.Start(v_argv, PEER_READY_MS) || mv_stream.Port() <= 0) {
        return false;
    }
    mv_stream_port = mv_stream.Port();
    return true;
}

bool WholeClient::RestartStream()
{
    // The old server has to end first, as the new one is asked to take the same port.
    mv_stream.Stop();
    return StartStream();
}

int WholeClient::CameraRequest(const std::string& cr_method, const std::string& cr_path, const std::string& cr_body,
                               std::string& r_reply) const
{
    return HttpExchange(cr_method, "http://127.0.0.1:" + std::to_string(mv_camera.Port()) + cr_path, cr_body, r_reply);
}

bool WholeClient::StartCamera(const WholeClientOptions& cr_options)
{
    if (!mv_camera.StartPython("fake_camera.py",
                               {"--user", WHOLE_CLIENT_CAMERA_USER, "--password", WHOLE_CLIENT_CAMERA_PASSWORD},
                               PEER_READY_MS) ||
        mv_camera.Port() <= 0) {
        return Fail("fake_camera.py did not start");
    }
    // The object stays open until the request below adds the closing brace, so the snapshot entry
    // can be left out. The stream port has to be known by now.
    std::string v_patch = "{\"stream_uri\":\"rtsp://{host}:" + std::to_string(mv_stream_port) + "/cam\"";
    if (!cr_options.mv_snapshot_path.empty()) {
        const std::string v_picture = mv_lab.mv_dir.File("camera.jpg");
        // The temporary stream is closed at the end of this statement, so the picture is complete
        // before the snapshot server starts with its path.
        std::ofstream(v_picture, std::ios::binary) << rmtest::MakeJpegBytes(1024);
        if (!mv_snapshots.Start({"--jpeg-file", v_picture, "--user", WHOLE_CLIENT_CAMERA_USER, "--password",
                                 WHOLE_CLIENT_CAMERA_PASSWORD})) {
            return Fail("fake_http.py (snapshots) did not start");
        }
        v_patch += ",\"snapshot_uri\":\"http://" + mv_snapshots.Address(cr_options.mv_snapshot_path) + "\"";
    }
    std::string v_reply;
    if (CameraRequest("POST", "/_patch", v_patch + "}", v_reply) != 200) {
        return Fail("the camera took no patch");
    }
    return true;
}

// The order follows the ports: the stream server's goes into the camera's patch, the camera's into
// the client's environment, and the client starts last. After a false return, programs already
// started are left for Stop or the destructor to end.
bool WholeClient::Start(const WholeClientOptions& cr_options)
{
    std::vector<std::string> v_service_args{"--reply-device", "--save-dir", ReceivedDir()};
    if (!cr_options.mv_setting.empty()) {
        v_service_args.insert(v_service_args.end(), {"--setting-on-request", cr_options.mv_setting});
    }
    v_service_args.insert(v_service_args.end(), cr_options.mv_service_args.begin(), cr_options.mv_service_args.end());
    if (!mv_lab.Setup(true, v_service_args)) {
        return Fail(mv_lab.Error());
    }
    if (!fs::exists(mv_lab.mv_dir.Path() + "/bin/vantrel_client")) {
        return Fail("the client program is not built: " + ClientBinary());
    }
    if (cr_options.mv_registered) {
        mv_lab.SeedRegistration();
    }
    mv_stream_argv = {cr_options.mv_rtsp_server, "--address", "127.0.0.1", "--path", "/cam"};
    if (cr_options.mv_audio) {
        mv_stream_argv.push_back("--audio");
    }
    mv_stream_argv.insert(mv_stream_argv.end(), cr_options.mv_stream_args.begin(), cr_options.mv_stream_args.end());
    if (!StartStream()) {
        return Fail("the RTSP server did not start");
    }
    if (!StartCamera(cr_options)) {
        return false;
    }

    mv_env = mv_lab.ChildEnv();
    mv_env["LOG_LEVEL"] = "8888"; // every line, so that the secret checks see everything
    mv_env["VANTREL_CAMERA_PORTNUM"] = std::to_string(mv_camera.Port());
    mv_env["VANTREL_GWBOX_IPADDRESS"] = LoopbackAddress(LISTENER_ADDRESS_INDEX);
    // Has GLib's slice allocator use malloc, so that memory checkers see the single blocks.
    mv_env["G_SLICE"] = "always-malloc";
    if (!cr_options.mv_storage_dir.empty()) {
        mv_env["VANTREL_DATA_PATH"] = cr_options.mv_storage_dir;
    }
    if (!cr_options.mv_ram_dir.empty()) {
        mv_env["VANTREL_DATA_RAM_PATH"] = cr_options.mv_ram_dir;
    }
    // Applied last, so the caller's entries win: a LOG_LEVEL given here replaces the 8888 above.
    for (const auto& cr_pair : cr_options.mv_env) {
        mv_env[cr_pair.first] = cr_pair.second;
    }
    // Taken before the launch, so the client's start-up counts in times measured from it. These
    // are seconds on the steady clock, comparable only with other readings of that clock.
    mv_client_start_s = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (!mv_client.Start({mv_lab.mv_dir.Path() + "/bin/vantrel_client"}, mv_env, mv_lab.mv_dir.File("stderr.txt"))) {
        return Fail("the client could not be started");
    }
    return true;
}

void WholeClient::Stop()
{
    // The client goes first, while the servers it talks to are still running.
    mv_client.Stop(5000);
    mv_snapshots.Process().Stop();
    mv_camera.Stop();
    mv_stream.Stop();
}

size_t CountFilesBelow(const std::string& cr_dir)
{
    // The error_code forms keep the walk from throwing: a missing directory gives 0, and a failed
    // step ends the walk with the count so far. Subdirectories are entered but not counted.
    std::error_code v_error;
    size_t v_count = 0;
    for (fs::recursive_directory_iterator v_it(cr_dir, v_error), v_end; !v_error && v_it != v_end;
         v_it.increment(v_error)) {
        v_count += v_it->is_regular_file(v_error) ? 1 : 0;
    }
    return v_count;
}

std::string WholeClientSettingBody(const std::string& cr_job, int v_bitrate, const std::string& cr_log_level)
{
    // The strings go in without JSON escaping, so cr_job and cr_log_level must hold no quotes or
    // backslashes.
    return "{\"method\":\"desiredSetting\",\"job_id\":\"" + cr_job + "\",\"record_format\":\"h264\",\"record_schedule\":\"" +
           std::string(336, '1') +
           "\",\"resolution\":1920,\"switch_event_sensor\":false,\"onvif_video_token\":\"venc-h264\",\"bitrate\":" +
           std::to_string(v_bitrate) + ",\"audio\":true,\"log_level\":\"" + cr_log_level + "\"}";
}

} // namespace testsupport
