// ClientLab.h
// A whole client on loopback stand-ins, for the client-process tests and the start-up
// benchmark: the environment of one client, the registration API peer, the registration
// file of an already registered camera (written with the client's own settings code),
// and the lab that starts the three peers (host watcher, registration API, control
// channel service) in a temporary directory.
#pragma once

#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FakeServiceClient.h"
#include "support/PeerProcess.h"
#include "support/TempDir.h"
#include "support/TestCerts.h"

namespace testsupport {

// The addresses of the lab's service (control channel) and registration API: two
// addresses of this process's loopback block (both on port 443).
std::string LabServiceAddress();
std::string LabRegistrationAddress();

// The environment of one client: every mandatory variable, pointing at the lab's
// addresses and at directories under cr_dir.
Environment ClientEnvironment(const std::string& cr_dir);

// Sets the variables in this process, and unsets them again.
void ApplyEnvironment(const Environment& cr_env);
void ClearEnvironment(const Environment& cr_env);

// Writes the registration file of a registered camera ("cam-0001", refresh key
// "rfk-0123456789", server "srv-01") into the settings directory of cr_env, with the
// client's own settings code. The log threshold is left as it was.
void SeedRegistration(const Environment& cr_env);

// The registration peer (test/peers/fake_registration.py) on an address of its own.
class RegistrationPeer
{
public:
    // cr_log: the file of recorded requests; cr_endpoint: the endpoint it hands out.
    bool Start(const std::string& cr_host, const std::string& cr_cert, const std::string& cr_key,
               const std::string& cr_log, const std::string& cr_endpoint);
    std::string Command(const std::string& cr_line) { return PeerCommand(mv_host, mv_peer.Port(), cr_line); }
    // The recorded request lines, in order.
    std::vector<std::string> Requests() const;

private:
    PeerProcess mv_peer;
    std::string mv_host;
    std::string mv_log;
};

// The "body" text of a recorded request line, unescaped for \" and \\ only.
std::string RequestBody(const std::string& cr_line);
// The monotonic time (seconds) of a recorded request line.
double RequestTime(const std::string& cr_line);

// The directories, certificates, peers and environment of one client run. Layout under
// mv_dir: bin/ (the client and bin/data/cacert.pem), settings/, host/ (the status file),
// hostlog/ (what the host took), storage/, ram/.
class ClientLab
{
public:
    // Makes the directories and certificates, links the client program (when built) and
    // starts the host watcher, the registration API and (v_with_service) the service with
    // cr_service_args (e.g. "--reply-device").
    bool Setup(bool v_with_service = true, const std::vector<std::string>& cr_service_args = {});
    // What failed in Setup.
    const std::string& Error() const { return mv_error; }

    void SeedRegistration() { testsupport::SeedRegistration(mv_env); }
    // The client's environment for a child (leak checks off: the child is killed).
    Environment ChildEnv() const;
    // Starts the copied client with ChildEnv, its stderr into mv_dir/stderr.txt.
    bool StartClient(ChildProcess& r_client) const;
    // The requests the host took, in order ("REQUEST=..." values, with "/GW_STATUS" and
    // "/<first 3 characters of the failure text>" when present).
    std::vector<std::string> HostRequests() const;

    TempDir mv_dir;
    TestCerts mv_certs;
    Environment mv_env;
    PeerProcess mv_host;
    RegistrationPeer mv_registration;
    FakeServiceClient mv_service;

private:
    bool Fail(const std::string& cr_what);

    std::string mv_error;
};

} // namespace testsupport
