// WholeClient.h
// The whole client as a process, as on a gateway box, for the end-to-end tests and the
// whole-client benchmark: the client program against the host watcher, the registration
// API, the service (which answers the setting request with a setting of the caller's and
// saves every file it receives), the fake ONVIF camera, the camera's RTSP stream and,
// when asked, a snapshot server behind Digest authentication. Everything listens on
// loopback; the addresses that must be fixed come from this process's loopback block, and
// the client's alarm port (its listener takes every local address) is this process's own.
// No GoogleTest here: the benchmarks use it too.
#pragma once

#include <string>
#include <vector>

#include "support/ClientLab.h"
#include "support/HttpPeer.h"
#include "support/PeerProcess.h"

namespace testsupport {

struct WholeClientOptions {
    bool mv_registered = true;                 // false: a first start (the client registers)
    std::string mv_rtsp_server;                // the RTSP server peer program (test/peers/rtsp_server.c)
    std::vector<std::string> mv_stream_args;   // more arguments of the stream (size, rate, ...)
    bool mv_audio = true;                      // the stream carries AAC audio
    std::string mv_setting;                    // the JSON body the service sends on "requestSetting"
    std::vector<std::string> mv_service_args;  // more arguments of the service
    Environment mv_env;                        // client variables added or replaced
    std::string mv_snapshot_path;              // non-empty: the camera's snapshot address is this
                                               // path of the snapshot server (e.g. "/jpeg")
    std::string mv_storage_dir;                // non-empty: VANTREL_DATA_PATH (e.g. on a tmpfs)
    std::string mv_ram_dir;                    // non-empty: VANTREL_DATA_RAM_PATH
};

// The body of a "desiredSetting" that records the camera's full-HD H.264 stream with its
// audio around the clock, at v_bitrate kbit/s, with the job id cr_job and the log level
// cr_log_level (the setting's name of it: "WARNING", "INFO", "DEBUG", "TRACE").
std::string WholeClientSettingBody(const std::string& cr_job, int v_bitrate, const std::string& cr_log_level = "INFO");

// The camera's login that the client's environment names.
constexpr const char* WHOLE_CLIENT_CAMERA_USER = "root";
constexpr const char* WHOLE_CLIENT_CAMERA_PASSWORD = "camera-secret-pw";

class WholeClient
{
public:
    WholeClient() = default;
    ~WholeClient();
    WholeClient(const WholeClient&) = delete;
    WholeClient& operator=(const WholeClient&) = delete;

    // Starts the peers (the camera waits for its schemas: up to a minute on a busy
    // machine), then the client. False with Error() when something did not start.
    bool Start(const WholeClientOptions& cr_options);
    const std::string& Error() const { return mv_error; }

    // The stream: stopped (as a frozen camera), and started again on the same port.
    void StopStream() { mv_stream.Stop(); }
    bool RestartStream();

    // One request to the camera's control interface (e.g. "POST", "/_patch", "{...}");
    // the HTTP status (0 when it did not answer) and the reply.
    int CameraRequest(const std::string& cr_method, const std::string& cr_path, const std::string& cr_body,
                      std::string& r_reply) const;
    int CameraPort() const { return mv_camera.Port(); }
    int StreamPort() const { return mv_stream_port; }

    // The service's commands and events (ClientLab's peer).
    FakeServiceClient& Service() { return mv_lab.mv_service; }
    const FakeServiceClient& Service() const { return mv_lab.mv_service; }
    // Where the service saves the files it receives.
    std::string ReceivedDir() const { return mv_lab.mv_dir.Path() + "/received"; }
    // The client's data trees.
    std::string StorageDir() const { return mv_env.at("VANTREL_DATA_PATH"); }
    std::string RamDir() const { return mv_env.at("VANTREL_DATA_RAM_PATH"); }
    // The values of the client's environment (for the secret checks).
    const Environment& Env() const { return mv_env; }
    ChildProcess& Client() { return mv_client; }
    // When the client process was started, on the steady clock (seconds; the service's
    // event times use the same clock).
    double ClientStartTime() const { return mv_client_start_s; }
    const std::string& Dir() const { return mv_lab.mv_dir.Path(); }
    // The snapshot server, when the options asked for one.
    HttpPeer& Snapshots() { return mv_snapshots; }
    // The files of the service's registration log (requests, in order).
    std::vector<std::string> RegistrationRequests() const { return mv_lab.mv_registration.Requests(); }

    // Stops the client (SIGTERM, then SIGKILL) and then the peers.
    void Stop();

private:
    bool Fail(const std::string& cr_what);
    bool StartStream();
    bool StartCamera(const WholeClientOptions& cr_options);

    ClientLab mv_lab;
    Environment mv_env;
    std::vector<std::string> mv_stream_argv;
    int mv_stream_port = 0;
    PeerProcess mv_stream;
    PeerProcess mv_camera;
    HttpPeer mv_snapshots;
    double mv_client_start_s = 0;
    ChildProcess mv_client; // last: stopped first
    std::string mv_error;
};

// The regular files below a directory, recursively (none when it does not exist).
size_t CountFilesBelow(const std::string& cr_dir);

} // namespace testsupport
