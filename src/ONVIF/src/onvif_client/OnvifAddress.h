// OnvifAddress.h
// Addresses that the camera names (service addresses, the subscription address, stream and
// snapshot URIs) carry the camera's credentials when they are requested, so they may lead
// only to the camera: an address whose host is not the configured camera address gets the
// camera's host instead. Any thread; the one shared state is the memory of the rewrites
// already logged (its own lock).
#pragma once

#include <string>

namespace ONVIFCommunicationLib {

struct UrlParts {
    std::string mv_scheme;    // "http"; empty when the text has no "://"
    std::string mv_userinfo;  // without the '@'; empty when none
    std::string mv_host;      // without brackets for an IPv6 literal
    std::string mv_port;      // digits after the ':'; empty when none
    std::string mv_rest;      // from the first '/', '?' or '#' after the authority
};

/// Splits "scheme://[userinfo@]host[:port]/rest". A text without "://" is read as
/// starting at the authority.
UrlParts SplitUrl(const std::string& cr_url);

/// The URL with host and port of the camera ("scheme://camera:port/rest"); a port of 0
/// writes no port part. The scheme defaults to "http".
std::string JoinUrl(const UrlParts& cr_parts);

/// The address as given when its host equals the camera's host (ASCII case ignored) or it
/// is empty; otherwise the camera's host replaces it, and with v_replace_port the port too
/// (v_camera_port 0: no port part). r_changed tells whether it was rewritten.
std::string ConfineToCamera(const std::string& cr_url, const std::string& cr_camera_host, int v_camera_port,
                            bool v_replace_port, bool& r_changed);

/// ConfineToCamera plus the level-3 line that a rewrite writes, naming cp_what: once per
/// kind and address in the process (the memory of the logged ones is bounded). Any thread.
std::string ConfineToCameraLogged(const std::string& cr_url, const std::string& cr_camera_host, int v_camera_port,
                                  bool v_replace_port, const char* cp_what);

} // namespace ONVIFCommunicationLib
