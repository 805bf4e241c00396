// DURedEzo_VAPIXClient.h
// The VAPIX client of an Axis camera: click centering. It asks the camera's D-Bus service
// (com.axis.HTTPConf1 on the system bus) for the credentials of a VAPIX service account,
// then sends one GET with basic authentication to the camera's local VAPIX service that
// centers the view on a point of the picture.
//
// The credential text (user, colon, password) is a secret: it reaches no log line and no
// exception text; a reply that cannot be split is described by its length only.
//
// Threads: the calls block the calling thread (the event thread) for the D-Bus call and
// the HTTP request; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <string>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"
#include "DURedEzo_cURL.h"

namespace DURedEzo_RazirOvEVud {

// VAPIXException (DURedEzo_Exception.h): the exception of this client; its message is the
// text given.

// Where and how long. The defaults are the product's.
struct VAPIXClientConfig {
    // The loopback address at which the camera platform serves VAPIX to its applications.
    std::string vapix_address = "127.0.0.12";
    // The D-Bus call's time-out; -1 is the bus's own bounded default.
    int32_t dbus_timeout_ms = -1;
    uint32_t connect_timeout_ms = Limits::VAPIX_CONNECT_TIMEOUT_MS;
    uint32_t total_timeout_ms = Limits::VAPIX_TOTAL_TIMEOUT_MS;
};

// The credentials of one service account, read from D-Bus when built; kept for one call.
class GIOVAPIXCredentials
{
public:
    /// Calls GetCredentials(cr_user) on the system bus and splits the reply. Throws
    /// VAPIXException: "Error connecting to D-Bus: %s", "Error invoking D-Bus method: %s"
    /// or "Error parsing credential string '***' (length %u)".
    explicit GIOVAPIXCredentials(const FixedString& cr_user, const VAPIXClientConfig& cr_config = VAPIXClientConfig());
    GIOVAPIXCredentials(const GIOVAPIXCredentials&) = delete;
    GIOVAPIXCredentials& operator=(const GIOVAPIXCredentials&) = delete;

    /// GET http://<VAPIX address>:<VANTREL_CAMERA_PORTNUM>/<path> with basic
    /// authentication; the parsed reply goes to p_callback with p_context. Throws
    /// CURLException when the request cannot be performed.
    void VAPIXGetRequest(const FixedString& cr_path, const HttpParamMap& cr_params,
                         EasyCURL::ResponseCallback p_callback, void* p_context);

    const FixedString& GetUser() const { return mv_user; }

private:
    FixedString mv_user;       // the account name as passed in
    FixedString mv_credential; // "user:password"; secret
    VAPIXClientConfig mv_config;
};

/// Splits a GetCredentials reply: the user is everything before the first colon, the
/// password everything after it, verbatim except for trailing CR and LF. False when
/// either part is empty or there is no colon.
bool SplitVAPIXCredential(const std::string& cr_reply, std::string& r_user, std::string& r_password);

/// Centers the camera's view on (x, y) of a picture of width x height pixels (each value
/// used as an unsigned 16-bit number). True when the camera answered 200 or 204; false
/// (with a level-2 line) for another status. Throws VAPIXException (credential lookup) or
/// CURLException (the request could not be performed, or timed out).
bool VAPIXClickCentering(const FixedString& cr_user, uint32_t v_x, uint32_t v_y, uint32_t v_width, uint32_t v_height,
                         const VAPIXClientConfig& cr_config = VAPIXClientConfig());

} // namespace DURedEzo_RazirOvEVud
