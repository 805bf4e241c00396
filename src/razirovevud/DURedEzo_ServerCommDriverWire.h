// DURedEzo_ServerCommDriverWire.h
// The byte layout of the control channel: report messages (24-byte header + JSON body)
// from the client, direct-method messages (8-byte header + JSON body) and 12-byte file
// acknowledgements from the service; how a received message is classified; how an
// acknowledgement is matched to the file message it answers; the hex dump of the logs.
// Pure functions: no I/O, no locks, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

constexpr size_t WS_REPORT_HEADER_SIZE = 24;  // version, kind, unique key, body length
constexpr size_t WS_METHOD_HEADER_SIZE = 8;   // version, kind, body length
constexpr size_t WS_ACK_SIZE = 12;            // file acknowledgement
constexpr size_t WS_UNIQUE_KEY_SIZE = 16;     // unique key field of the report header
constexpr size_t WS_FILE_HEADER_SIZE = 36;    // file message header (capture time at 28..35)
constexpr size_t WS_FILE_CAPTURE_TIME_OFFSET = 28;

using ReportHeader = std::array<uint8_t, WS_REPORT_HEADER_SIZE>;
using AckBytes = std::array<uint8_t, WS_ACK_SIZE>;

// The header template of a driver: 00 01 02 01, then the first 16 bytes of the unique key
// followed by zero bytes; the length field (20..23) is zero.
ReportHeader BuildReportHeaderTemplate(const FixedString& cr_unique_key);

// One whole report message: a copy of the template with the body length (big-endian) in
// bytes 20..23, followed by the body.
std::vector<uint8_t> BuildReportMessage(const ReportHeader& cr_template, const char* cp_body, uint32_t v_body_length);

// What a received message is. Only the bytes received are ever read.
enum class EReceivedKind {
    Ack,            // a file acknowledgement of 12 bytes or more
    DirectMethod,   // 00 01 02 01, a whole 8-byte header and the whole stated body
    BadVersion,     // bytes 0..1 are not 00 01
    BadKind,        // neither an acknowledgement nor a direct method
    TooShort,       // shorter than its header or its stated body length
};

struct ReceivedMessageInfo {
    EReceivedKind mv_kind = EReceivedKind::TooShort;
    size_t mv_body_offset = 0;   // direct method: where the body starts (8)
    uint32_t mv_body_length = 0; // direct method: the stated body length
};

ReceivedMessageInfo ClassifyReceivedMessage(const uint8_t* cp_data, size_t v_size);

// Matches a stored acknowledgement with the file message that was sent (at least 36 bytes).
// Returns -1 on a match; otherwise the index (0..11) of the first differing acknowledgement
// byte. Logs nothing.
int MatchFileAck(const AckBytes& cr_ack, const uint8_t* cp_message, size_t v_message_size);

// "HH HH HH": two upper-case hex digits per byte, one blank between bytes.
std::string HexDump(const uint8_t* cp_data, size_t v_size);

// A copy of the text with the query part of every address replaced: the characters after a
// '?' up to the next '"' (or the end) become "***". Pre-signed addresses carry their
// credentials there, and they never reach a log line.
std::string MaskQueryParts(const char* cp_text, size_t v_size);

// Reads a big-endian 32-bit value.
uint32_t ReadBE32(const uint8_t* cp_data);

} // namespace DURedEzo_RazirOvEVud
