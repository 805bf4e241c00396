// IOnvifHandler.h
// The application's interface to the ONVIF library: the operations that the event thread
// uses of one camera's ONVIF handler, and their result codes. The handler's factory and
// the rest of its operations come with the ONVIF client itself.
//
// Ownership: the event thread owns its handler (one at a time) and destroys it through
// the virtual destructor.
#pragma once

#include <cstdint>
#include <string>

namespace ONVIFCommunicationLib {

// The result of every ONVIF operation.
enum OnvifResult : int32_t {
    ESuccess = 0,
    EFailure = 1,            // any other failure, also "already initialized"
    EFailureNoRetry = -1,    // must not be retried
    EFailurePtzAssign = -2,  // the PTZ configuration could not be attached
    EFailureAuth = -3,       // the camera refused the credentials
};

class IOnvifHandler
{
public:
    virtual ~IOnvifHandler() = default;

    /// Connects the handler to the camera and prepares the program's media profile
    /// (cr_profile: at most 7 characters) and the event notification destination.
    /// Thread: the event thread. Blocks: for the camera's exchanges.
    virtual OnvifResult Init(const std::string& cr_address, int32_t v_port, const std::string& cr_user,
                             const std::string& cr_password, const std::string& cr_profile,
                             const std::string& cr_notify_address, uint32_t v_notify_port) = 0;

    /// Attaches a PTZ configuration to the program's media profile (v_profile_index 1).
    virtual OnvifResult AssignPtzConf(int32_t v_profile_index) = 0;

    /// The handler's last error text (replaced only when something fails).
    virtual void GetLastErrMsg(std::string& r_message) = 0;
};

} // namespace ONVIFCommunicationLib
