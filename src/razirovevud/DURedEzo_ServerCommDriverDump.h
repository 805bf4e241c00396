// DURedEzo_ServerCommDriverDump.h
// The trace-level dumps of the control channel's messages: the bytes of a message as hex
// digits ("00 01 02 01 ..."), strings and member names of its JSON masked, between an
// opening and a closing line. A dump goes over as many lines as it needs, each of at most
// LOG_DUMP_PIECE_BYTES bytes of the message, so that every line reaches syslog and a large
// method costs the log no more than a piece at a time. A method's body is shown from the
// tree its parse made: its dump parses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace DURedEzo_RazirOvEVud {

class JSONValueBase;

/// Whether the dumps are written: at trace level (a threshold of 6 or 8888).
bool DumpsLogged();

/// The dump of a received message that is no direct method (its bytes as
/// MaskReceivedMessageForLog shows them). Thread: any.
void LogReceivedMessageDump(const uint8_t* cp_data, size_t v_size);

/// The dump of a received direct method: its header (v_header_size bytes of cp_data), then
/// its body (v_body_size bytes after the header) written from cp_tree, the tree its parse
/// made. A body whose parse failed (v_parsed false) is not shown; one that was parsed
/// without a tree (none at all, or the 12 bytes of "responseSendTs") is read for the dump.
/// Thread: any.
void LogReceivedMethodDump(const uint8_t* cp_data, size_t v_header_size, size_t v_body_size, bool v_parsed,
                           const JSONValueBase* cp_tree);

/// The dump of a report message that the client sends (a header of WS_REPORT_HEADER_SIZE
/// bytes and a JSON body). Thread: any.
void LogSentReportDump(const std::vector<uint8_t>& cr_message);

/// The masked text of a JSON body on lines of their own after cp_label ("methodData: "):
/// the first line "<label><text>", the others "<label>(continued) <text>". From its tree
/// when cp_tree is given, else from the text (which is then parsed for the line).
void LogMaskedJsonLines(const char* cp_label, const char* cp_text, size_t v_size, const JSONValueBase* cp_tree);

} // namespace DURedEzo_RazirOvEVud
