// DURedEzo_cURLEndPoint.h
// IPEndPoint: a host and a port (the proxy of a request, server addresses in the settings),
// and CreateServerAddress, which joins server, port and path into a request address.
#pragma once

#include <cstdint>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class IPEndPoint
{
public:
    static constexpr uint8_t KIND_IPV6_LITERAL = 0x01; // bit 0: the host is an IPv6 literal

    IPEndPoint() = default;
    IPEndPoint(const FixedString& cr_host, uint16_t v_port, uint8_t v_kind);
    IPEndPoint(const IPEndPoint&) = default;
    IPEndPoint& operator=(const IPEndPoint&) = default;

    uint8_t GetKind() const { return mv_kind; }
    // A new text holding its own copy of the host.
    FixedString GetHost() const;
    uint16_t GetPort() const { return mv_port; }
    // "[host]" for an IPv6 literal, else the host.
    FixedString GetHostForUrl() const;
    // "host:port"; the host is never bracketed.
    FixedString ToString() const;
    // Hosts by strcmp; equal hosts by this port minus the other port.
    int Compare(const IPEndPoint& cr_other) const;

private:
    uint8_t mv_kind = 0;
    FixedString mv_host;
    uint16_t mv_port = 0;
};

// server (one trailing '/' removed) + ":" + port + "/" + path (one leading '/' removed).
// An empty server is an assertion failure.
FixedString CreateServerAddress(const IFixedString& cr_server_address, uint16_t v_port, const IFixedString& cr_path);

} // namespace DURedEzo_RazirOvEVud
