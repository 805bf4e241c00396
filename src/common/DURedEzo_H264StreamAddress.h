// DURedEzo_H264StreamAddress.h
// The camera's stream address as the recorder uses it. The address comes from the camera
// and is handed to the RTSP source together with the camera's credentials, so it may lead
// only to the camera and only over RTSP: an address that does not name the configured
// camera host gets that host instead (its port and path stay), and anything but an rtsp or
// rtsps address is refused. A user part of the address is never shown in a log line.
//
// No shared state; any thread.
#pragma once

#include <string>

namespace DURedEzo_RazirOvEVud {

/// Prepares the camera's address for the RTSP source: an address whose first five
/// characters are "http:" (any case) gets "rtsp:" in their place; then it must be an
/// "rtsp://" or "rtsps://" address (scheme in any case) without control characters, else
/// the result is false (after a level-2 line). A host other than cr_camera_host (compared
/// without regard to ASCII case; an empty cr_camera_host confines nothing) is replaced by
/// it, with one level-3 line. r_address receives the address to use.
bool PrepareStreamAddress(const std::string& cr_camera_text, const std::string& cr_camera_host,
                          std::string& r_address);

/// The address with its user part (before the last '@' of the authority) shown as "***".
std::string MaskStreamAddress(const std::string& cr_address);

} // namespace DURedEzo_RazirOvEVud
