// DURedEzo_UrlText.h
// Addresses that come from the service (update images, log uploads): the check of an
// address's form, and the form in which an address may reach a log line. Pre-signed
// addresses carry their credentials in the query, and an address may carry a password in
// its user part, so no log line shows either.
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

/// The form of an address that a log line may show: its scheme, host and path
/// ("https://host/path"), never its user part, port, query or fragment. The address is
/// judged by libcurl's URL parser, so any legal spelling of it is read for what it means;
/// a text that does not parse as an address with a scheme and a host is shown as
/// ADDRESS_NOT_SHOWN.
std::string AddressForLog(const std::string& cr_url);
constexpr const char ADDRESS_NOT_SHOWN[] = "(address not shown)";

/// A copy of a free text line (libcurl's verbose lines) in which the query of every
/// address, the characters after a '?' up to a blank, a tab, a line end or the end, is
/// "***". A quote or an angle bracket does not end it: a query may hold one, and libcurl
/// sends it as it is.
std::string MaskAddressQueries(const std::string& cr_text);

/// A copy of a free text line (libcurl's verbose lines) in which the user part of every
/// address is "***": from after "://" to the last '@' before the address's first '/', '?',
/// '#', blank, tab, line end or the end ("https://u:p@h/x" gives "https://***@h/x"). A
/// user part may be a token, and one without a password is a secret all the same.
std::string MaskAddressUserParts(const std::string& cr_text);

} // namespace DURedEzo_RazirOvEVud
