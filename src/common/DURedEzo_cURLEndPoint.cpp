// DURedEzo_cURLEndPoint.cpp
#include "DURedEzo_cURLEndPoint.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "DURedEzo_Exception.h"

namespace DURedEzo_RazirOvEVud {

namespace {
// Turns a host and port into the texts a request needs, and joins a server, a port and a path into
// one address without a scheme. IPEndPoint keeps its host without brackets and adds them on
// request, while CreateServerAddress works on plain texts and settles the slashes at both joints.
const FixedString sv_path_separator{"/"};
} // namespace

IPEndPoint::IPEndPoint(const FixedString& cr_host, uint16_t v_port, uint8_t v_kind)
    : mv_kind(v_kind), mv_host(cr_host), mv_port(v_port)
{
}

FixedString IPEndPoint::GetHost() const
{
    return FixedString(static_cast<const IFixedString&>(mv_host));
}

FixedString IPEndPoint::GetHostForUrl() const
{
    // KIND_IPV6_LITERAL is tested as a bit, so other bits in mv_kind do not change the outcome;
    // with it set, "::1" becomes "[::1]".
    if ((mv_kind & KIND_IPV6_LITERAL) == 0) {
        return mv_host;
    }
    std::string v_text = "[";
    v_text.append(mv_host.GetString(), mv_host.GetLength());
    v_text += "]";
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

FixedString IPEndPoint::ToString() const
{
    char v_port[16];
    std::snprintf(v_port, sizeof(v_port), ":%u", static_cast<unsigned>(mv_port));
    std::string v_text(mv_host.GetString(), mv_host.GetLength());
    v_text += v_port;
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

int IPEndPoint::Compare(const IPEndPoint& cr_other) const
{
    // The kind takes no part: two end points that differ only in mv_kind compare as 0.
    const int v_host = std::strcmp(mv_host.GetString(), cr_other.mv_host.GetString());
    if (v_host != 0) {
        return v_host;
    }
    // Both ports are widened to int first, so the difference keeps its sign: 80 against 443 gives
    // -363.
    return static_cast<int>(mv_port) - static_cast<int>(cr_other.mv_port);
}

FixedString CreateServerAddress(const IFixedString& cr_server_address, uint16_t v_port, const IFixedString& cr_path)
{
    if (cr_server_address.GetLength() == 0) {
        throw AssertFailedException(__FILE__, __LINE__, "cr_server_address.IsEmpty() == false");
    }
    std::string v_text(cr_server_address.GetString(), cr_server_address.GetLength());
    if (!v_text.empty() && v_text.back() == '/') {
        v_text.pop_back();
    }
    char v_port_text[16];
    std::snprintf(v_port_text, sizeof(v_port_text), ":%u", static_cast<unsigned>(v_port));
    v_text += v_port_text;
    v_text.append(sv_path_separator.GetString(), sv_path_separator.GetLength());
    const char* cp_path = cr_path.GetString();
    uint32_t v_path_length = cr_path.GetLength();
    if (v_path_length > 0) {
        // Dropping one leading slash avoids a double one after the separator: "example.com/", 8080
        // and "/api/v1" give "example.com:8080/api/v1". An empty path leaves "example.com:8080/".
        if (cp_path[0] == '/') {
            ++cp_path;
            --v_path_length;
        }
        v_text.append(cp_path, v_path_length);
    }
    return FixedString(v_text.c_str(), static_cast<uint32_t>(v_text.size()));
}

} // namespace DURedEzo_RazirOvEVud
