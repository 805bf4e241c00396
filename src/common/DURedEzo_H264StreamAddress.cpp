// DURedEzo_H264StreamAddress.cpp
#include "DURedEzo_H264StreamAddress.h"

#include <strings.h>

#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The parts of "scheme://[user@]host[:port]rest"; rest starts at the first '/', '?' or '#'
// after the authority.
struct AddressParts {
    std::string mv_scheme;
    std::string mv_user;      // with its '@'; empty when none
    std::string mv_host;      // an IPv6 literal keeps its brackets
    std::string mv_port;      // with its ':'; empty when none
    std::string mv_rest;
};

bool splitAddress(const std::string& cr_address, AddressParts& r_parts)
{
    const size_t v_scheme_end = cr_address.find("://");
    if (v_scheme_end == std::string::npos) {
        return false;
    }
    r_parts.mv_scheme = cr_address.substr(0, v_scheme_end);
    const size_t v_start = v_scheme_end + 3;
    // The authority is cut off before '@' and ':' are looked for, so those characters in a path or
    // query are not taken for a user part or a port.
    size_t v_end = cr_address.find_first_of("/?#", v_start);
    if (v_end == std::string::npos) {
        v_end = cr_address.size();
    }
    std::string v_authority = cr_address.substr(v_start, v_end - v_start);
    r_parts.mv_rest = cr_address.substr(v_end);
    // The last '@' counts, so a password that itself holds an '@' stays whole in the user part.
    const size_t v_at = v_authority.rfind('@');
    if (v_at != std::string::npos) {
        r_parts.mv_user = v_authority.substr(0, v_at + 1);
        v_authority.erase(0, v_at + 1);
    }
    size_t v_colon = v_authority.rfind(':');
    if (!v_authority.empty() && v_authority[0] == '[') {
        const size_t v_close = v_authority.find(']');
        // Colons inside the brackets belong to the IPv6 literal: "[fe80::1]" has no port, while
        // "[fe80::1]:554" has ":554".
        v_colon = (v_close != std::string::npos && v_colon != std::string::npos && v_colon > v_close) ? v_colon
                                                                                                       : std::string::npos;
    }
    // With no port v_colon is npos, and substr then takes the whole authority.
    r_parts.mv_host = v_authority.substr(0, v_colon);
    if (v_colon != std::string::npos) {
        r_parts.mv_port = v_authority.substr(v_colon);
    }
    return true;
}

std::string joinAddress(const AddressParts& cr_parts)
{
    return cr_parts.mv_scheme + "://" + cr_parts.mv_user + cr_parts.mv_host + cr_parts.mv_port + cr_parts.mv_rest;
}

bool hasControlCharacter(const std::string& cr_text)
{
    for (const char v_char : cr_text) {
        // Where char is signed, bytes from 0x80 up (UTF-8 text) would be negative and count as
        // below 0x20 without this cast.
        const unsigned char v_byte = static_cast<unsigned char>(v_char);
        if (v_byte < 0x20 || v_byte == 0x7f) {
            return true;
        }
    }
    return false;
}

bool isRtspScheme(const std::string& cr_scheme)
{
    return strcasecmp(cr_scheme.c_str(), "rtsp") == 0 || strcasecmp(cr_scheme.c_str(), "rtsps") == 0;
}

std::string bareHost(const std::string& cr_host)
{
    // Lets a bracketed and a bare IPv6 host compare equal; the size test also keeps front() and
    // back() off an empty string.
    if (cr_host.size() > 1 && cr_host.front() == '[' && cr_host.back() == ']') {
        return cr_host.substr(1, cr_host.size() - 2);
    }
    return cr_host;
}

} // namespace

std::string MaskStreamAddress(const std::string& cr_address)
{
    AddressParts v_parts;
    if (!splitAddress(cr_address, v_parts) || v_parts.mv_user.empty()) {
        return cr_address;
    }
    v_parts.mv_user = "***@";
    return joinAddress(v_parts);
}

bool PrepareStreamAddress(const std::string& cr_camera_text, const std::string& cr_camera_host,
                          std::string& r_address)
{
    std::string v_address = cr_camera_text;
    if (v_address.size() >= 5 && strncasecmp(v_address.c_str(), "http:", 5) == 0) {
        v_address.replace(0, 5, "rtsp:");
    }
    AddressParts v_parts;
    // The order matters: splitAddress fills the scheme that isRtspScheme then reads.
    if (hasControlCharacter(v_address) || !splitAddress(v_address, v_parts) || !isRtspScheme(v_parts.mv_scheme)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The camera's stream address is not an RTSP address; it is not used. (%s)",
                     hasControlCharacter(v_address) ? "(control characters)" : MaskStreamAddress(v_address).c_str());
        return false;
    }
    const std::string v_camera_host = bareHost(cr_camera_host);
    // The hosts are compared as text, without resolving names, so a host name that stands for the
    // configured IP address still counts as another host and is replaced.
    if (!v_camera_host.empty() && strcasecmp(bareHost(v_parts.mv_host).c_str(), v_camera_host.c_str()) != 0) {
        const std::string v_named = v_parts.mv_host;
        // An IPv6 host needs its brackets back, or its own colons could not be told from the one
        // before the port.
        v_parts.mv_host = v_camera_host.find(':') != std::string::npos ? "[" + v_camera_host + "]" : v_camera_host;
        v_address = joinAddress(v_parts);
        DUREDEZO_LOG(LOG_LV_WARNG,
                     "The camera named the stream address on another host (%s); it is requested at the camera's "
                     "address instead: %s",
                     v_named.c_str(), MaskStreamAddress(v_address).c_str());
    }
    // Written on success only; a refused address leaves the caller's string unchanged. The user
    // part is kept here unmasked, as masking is for the log lines.
    r_address = v_address;
    return true;
}

} // namespace DURedEzo_RazirOvEVud
