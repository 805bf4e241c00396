// VapixPeers.h
// The camera platform's side of click centering for a test: the D-Bus credential service
// on a private bus (test/peers/dbus_credentials.py), which becomes the system bus of this
// process, and the VAPIX stand-in (test/peers/vapix_peer.py) on a loopback address, whose
// port becomes the camera port. Both end, and the environment is restored, with the
// object. Every wait is bounded.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/PeerProcess.h"

namespace testsupport {

// Sets an environment variable for the scope and restores the old value (or its absence).
class ScopedEnvVar
{
public:
    explicit ScopedEnvVar(const char* cp_name) : mv_name(cp_name)
    {
        const char* cp_old = std::getenv(cp_name);
        mv_had = cp_old != nullptr;
        if (mv_had) {
            mv_old = cp_old;
        }
    }
    ~ScopedEnvVar()
    {
        if (mv_had) {
            ::setenv(mv_name.c_str(), mv_old.c_str(), 1);
        } else {
            ::unsetenv(mv_name.c_str());
        }
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;
    void Set(const std::string& cr_value) { ::setenv(mv_name.c_str(), cr_value.c_str(), 1); }

private:
    std::string mv_name;
    std::string mv_old;
    bool mv_had = false;
};

class VapixPeers
{
public:
    // cr_vapix_address: the loopback address of the VAPIX stand-in.
    explicit VapixPeers(std::string cr_vapix_address = "127.0.0.12") : mv_vapix_address(std::move(cr_vapix_address)) {}

    // The bus with the credential service (dbus_credentials.py arguments); its address
    // becomes the system bus.
    bool StartBus(const std::vector<std::string>& cr_args)
    {
        if (!mv_bus.StartPython("dbus_credentials.py", cr_args, 15000) || mv_bus.FirstLine().rfind("READY ", 0) != 0) {
            return false;
        }
        mv_bus_env.Set(mv_bus.FirstLine().substr(6));
        return true;
    }
    // The VAPIX stand-in (vapix_peer.py arguments besides the address); its port becomes
    // the camera port.
    bool StartVapix(const std::vector<std::string>& cr_args)
    {
        std::vector<std::string> v_args{"--address", mv_vapix_address};
        v_args.insert(v_args.end(), cr_args.begin(), cr_args.end());
        if (!mv_vapix.StartPython("vapix_peer.py", v_args) || mv_vapix.Port() == 0) {
            return false;
        }
        mv_port_env.Set(std::to_string(mv_vapix.Port()));
        return true;
    }
    // The next line the credential service printed ("CALL <name>").
    std::string NextCall(int v_wait_ms = 5000)
    {
        std::string v_line;
        return mv_bus.ReadLine(v_line, v_wait_ms) ? v_line : std::string("<none>");
    }
    // The stand-in prints a request before it answers, so a short wait finds none.
    std::string NextRequest(int v_wait_ms = 5000)
    {
        std::string v_line;
        return mv_vapix.ReadLine(v_line, v_wait_ms) ? v_line : std::string("<none>");
    }

    const std::string mv_vapix_address;
    ScopedEnvVar mv_bus_env{"DBUS_SYSTEM_BUS_ADDRESS"};
    ScopedEnvVar mv_port_env{"VANTREL_CAMERA_PORTNUM"};
    PeerProcess mv_bus;
    PeerProcess mv_vapix;
};

} // namespace testsupport
