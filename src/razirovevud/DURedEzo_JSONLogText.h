// DURedEzo_JSONLogText.h
// The forms in which the JSON text that the service sends (a direct method's data, the
// received message's dump) may reach a log line. Addresses in it may carry credentials
// (a pre-signed query, a password in the user part), and JSON may spell them in many legal
// ways ("?" as "\u003f", "/" as "\/"): the text is judged by its parsed values, never by
// its raw characters. A method's own tree is written out as it stands (nothing is parsed
// or copied for its dump); a text is parsed once, and the masked text is written from
// that tree.
//
// Part of the JSON module (it reads json-c's tree itself). Pure functions: nothing is
// kept, nothing is reported; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class JSONValueBase;

/// Receives the masked text piece by piece, in order.
using MaskedTextSink = std::function<void(const std::string& cr_piece)>;

/// The JSON text with every string value and member name masked: one that holds "://"
/// is shown in its AddressForLog form (scheme, host and path), one that holds another '?'
/// is cut after it ("text?***"); the rest is unchanged. Written compactly, the solidus
/// unescaped, fractions as "%1.17g". A text that does not parse (strictly, UTF-8 checked)
/// is not shown: the result is "(not shown: N bytes that are not JSON)".
std::string MaskJsonTextForLog(const char* cp_text, size_t v_size);
/// The same text in pieces of about v_piece bytes (a UTF-8 sequence is never cut).
void MaskJsonTextForLog(const char* cp_text, size_t v_size, size_t v_piece, const MaskedTextSink& cr_sink);

/// The masked text (as MaskJsonTextForLog writes it) of a value that has been parsed
/// already, in pieces of about v_piece bytes: the tree is only read.
void MaskJsonTreeForLog(const JSONValueBase& cr_value, size_t v_piece, const MaskedTextSink& cr_sink);
std::string MaskJsonTreeForLog(const JSONValueBase& cr_value);

/// What a dump shows of a text it does not show: "(not shown: N bytes that are not JSON)".
std::string JsonNotShownForLog(size_t v_size);

/// One text value of a method (its "target", "job_id", "cause_method") as a log line may
/// show it: masked as MaskJsonTextForLog masks each string value.
std::string MaskTextValueForLog(const char* cp_text, size_t v_length);
inline std::string MaskTextValueForLog(const FixedString& cr_text)
{
    return MaskTextValueForLog(cr_text.GetString(), cr_text.GetLength());
}

/// The bytes of a received control-channel message as its log dump may show them: a
/// direct method's 8-byte header as it came followed by its body through
/// MaskJsonTextForLog; an acknowledgement (12 bytes, no text) as it came; any other
/// message by its first 4 bytes (version and kind) only.
std::string MaskReceivedMessageForLog(const uint8_t* cp_data, size_t v_size);

/// A report message that the client sends, as its log dump may show it: the report
/// header as it is, the JSON body after it through MaskJsonTextForLog (the body echoes
/// the items of the method it answers).
std::string MaskSentReportForLog(const uint8_t* cp_data, size_t v_size);

} // namespace DURedEzo_RazirOvEVud
