// OnvifAddress.cpp
#include "OnvifAddress.h"

#include <strings.h>

#include <mutex>
#include <set>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace ONVIFCommunicationLib {

namespace {

// The rewritten addresses already logged in this process, by kind and address as named.
struct LoggedRewrites {
    std::mutex mv_mutex;            // guards mv_keys
    std::set<std::string> mv_keys;  // at most CONFINED_ADDRESSES_REMEMBERED
};

// True the first time the kind and address come (again after the memory was emptied).
bool FirstRewriteOf(const char* cp_what, const std::string& cr_url)
{
    // Never destroyed: threads may still confine addresses while the process ends.
    static LoggedRewrites* const sp_logged = new LoggedRewrites;
    // The newline separates kind and address, so two different pairs cannot run together into one
    // key as long as the kind holds no newline itself.
    const std::string v_key = std::string(cp_what) + '\n' + cr_url;
    std::lock_guard<std::mutex> v_lock(sp_logged->mv_mutex);
    if (sp_logged->mv_keys.count(v_key) != 0) {
        return false;
    }
    // A full memory is emptied whole instead of dropping one entry, and the key at hand is then
    // its first. Addresses logged before the emptying are therefore logged once more, but the set
    // cannot grow past the limit.
    if (sp_logged->mv_keys.size() >= DURedEzo_RazirOvEVud::Limits::CONFINED_ADDRESSES_REMEMBERED) {
        sp_logged->mv_keys.clear();
    }
    sp_logged->mv_keys.insert(v_key);
    return true;
}

} // namespace

UrlParts SplitUrl(const std::string& cr_url)
{
    UrlParts v_parts;
    size_t v_start = 0;
    const size_t v_scheme_end = cr_url.find("://");
    if (v_scheme_end != std::string::npos) {
        v_parts.mv_scheme = cr_url.substr(0, v_scheme_end);
        v_start = v_scheme_end + 3;
    }
    // The authority is cut off first, so that an '@' or ':' in the path or query is not taken for
    // a user part or a port.
    size_t v_end = cr_url.find_first_of("/?#", v_start);
    if (v_end == std::string::npos) {
        v_end = cr_url.size();
    }
    std::string v_authority = cr_url.substr(v_start, v_end - v_start);
    v_parts.mv_rest = cr_url.substr(v_end);
    // The last '@' counts, so a user part that itself contains one stays whole: "a@b@cam" gives
    // "a@b" and "cam".
    const size_t v_at = v_authority.rfind('@');
    if (v_at != std::string::npos) {
        v_parts.mv_userinfo = v_authority.substr(0, v_at);
        v_authority.erase(0, v_at + 1);
    }
    // Colons inside brackets belong to the host, so this form must be handled before the search
    // for the port's colon. In "[fe80::1]:80" the ']' is at index 8: the host is the 7 characters
    // from index 1, the port starts at index 10. Without a ']' all that follows the '[' becomes
    // the host.
    if (!v_authority.empty() && v_authority[0] == '[') {
        const size_t v_close = v_authority.find(']');
        v_parts.mv_host = v_authority.substr(1, v_close == std::string::npos ? std::string::npos : v_close - 1);
        if (v_close != std::string::npos && v_close + 1 < v_authority.size() && v_authority[v_close + 1] == ':') {
            v_parts.mv_port = v_authority.substr(v_close + 2);
        }
        return v_parts;
    }
    const size_t v_colon = v_authority.rfind(':');
    v_parts.mv_host = v_authority.substr(0, v_colon);
    if (v_colon != std::string::npos) {
        v_parts.mv_port = v_authority.substr(v_colon + 1);
    }
    return v_parts;
}

std::string JoinUrl(const UrlParts& cr_parts)
{
    std::string v_url = (cr_parts.mv_scheme.empty() ? std::string("http") : cr_parts.mv_scheme) + "://";
    if (!cr_parts.mv_userinfo.empty()) {
        v_url += cr_parts.mv_userinfo + "@";
    }
    // SplitUrl drops the brackets of an IPv6 host, and a colon in the host is the sign to put them
    // back; without them the port could not be told from the address.
    const bool v_ipv6 = cr_parts.mv_host.find(':') != std::string::npos;
    v_url += v_ipv6 ? "[" + cr_parts.mv_host + "]" : cr_parts.mv_host;
    if (!cr_parts.mv_port.empty()) {
        v_url += ":" + cr_parts.mv_port;
    }
    return v_url + cr_parts.mv_rest;
}

std::string ConfineToCamera(const std::string& cr_url, const std::string& cr_camera_host, int v_camera_port,
                            bool v_replace_port, bool& r_changed)
{
    r_changed = false;
    if (cr_url.empty()) {
        return cr_url;
    }
    UrlParts v_parts = SplitUrl(cr_url);
    std::string v_camera_host = cr_camera_host;
    // A configured "[fe80::1]" is stripped to match the form SplitUrl returns; otherwise equal
    // hosts would compare as different and JoinUrl would add a second pair of brackets.
    if (v_camera_host.size() > 1 && v_camera_host.front() == '[' && v_camera_host.back() == ']') {
        v_camera_host = v_camera_host.substr(1, v_camera_host.size() - 2);
    }
    // The hosts are compared as text, without name resolution: a camera configured by name that
    // answers with its IP address is rewritten. The port plays no part here, so the camera's own
    // host with another port is returned untouched even with v_replace_port.
    if (strcasecmp(v_parts.mv_host.c_str(), v_camera_host.c_str()) == 0) {
        return cr_url;
    }
    v_parts.mv_host = v_camera_host;
    if (v_replace_port) {
        v_parts.mv_port = v_camera_port != 0 ? std::to_string(v_camera_port) : std::string();
    }
    r_changed = true;
    return JoinUrl(v_parts);
}

std::string ConfineToCameraLogged(const std::string& cr_url, const std::string& cr_camera_host, int v_camera_port,
                                  bool v_replace_port, const char* cp_what)
{
    bool v_changed = false;
    std::string v_url = ConfineToCamera(cr_url, cr_camera_host, v_camera_port, v_replace_port, v_changed);
    // Each Init asks for the service addresses again: one line per address and process.
    if (v_changed && FirstRewriteOf(cp_what, cr_url)) {
        // The user part of an address may carry credentials: the line shows the address without it.
        UrlParts v_shown = SplitUrl(v_url);
        // Only the copy for the log loses its user part; the returned address keeps it.
        v_shown.mv_userinfo.clear();
        DUREDEZO_LOG(DURedEzo_RazirOvEVud::LOG_LV_WARNG,
                     "The camera named the %s on another host (%s); it is requested at the camera's address instead: %s",
                     cp_what, SplitUrl(cr_url).mv_host.c_str(), JoinUrl(v_shown).c_str());
    }
    return v_url;
}

} // namespace ONVIFCommunicationLib
