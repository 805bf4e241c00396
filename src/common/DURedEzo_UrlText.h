// DURedEzo_UrlText.h
// Addresses that come from the service (update images, log uploads): the check of an
// address's form, and the form in which an address may reach a log line. Pre-signed
// addresses carry their credentials in the query, so no log line shows a query.
//
// Thread: any; nothing is kept.
#pragma once

#include <cstddef>
#include <string>

namespace DURedEzo_RazirOvEVud {

/// True when the text starts with "https://" (the scheme in lower case, as the service
/// sends it).
bool HasHttpsScheme(const char* cp_text, size_t v_length);

/// True when the whole text is "https://" followed by at least one character of
/// [A-Za-z0-9_/:%#$&?()~.=+-] and is at most v_max_chars long. One pass over the text and
/// no recursion, so any length is refused or accepted in linear time.
bool IsAcceptedImageUrl(const char* cp_text, size_t v_length, size_t v_max_chars);

/// A copy of the text in which the query of every address, the characters after a '?'
/// up to a blank, a quote, an angle bracket, a line end or the end, is "***".
std::string MaskAddressQueries(const std::string& cr_text);

} // namespace DURedEzo_RazirOvEVud
