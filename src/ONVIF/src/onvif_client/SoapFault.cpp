// SoapFault.cpp
#include "SoapFault.h"

#include <zeep/xml/document.hpp>

#include "OnvifConstants.h"
#include "OnvifHandlerTypes.h"
#include "OnvifXmlArchive.h"
#include "SoapUtil.h"

namespace ONVIFCommunicationLib {

// Reads SOAP 1.2 faults out of a camera's answer, words them as one line of text and maps an
// answer to a result code. ParseSoapFault fills a SoapFault by walking down namespace-checked
// children; the describing functions and ResultForAnswer build on it. This namespace is what
// IsNotAuthorizedFault compares a resolved subcode with.
const char* const ONVIF_ERROR_NS = "http://www.onvif.org/ver10/error";

namespace {

// The child element of the SOAP 1.2 namespace with this local name, or null.
const zeep::xml::element* SoapChild(const zeep::xml::element& cr_parent, const char* cp_name)
{
    // Looks at direct children only and takes the first match. Both name and namespace must fit,
    // so a fault in another SOAP version's namespace is not found.
    for (const zeep::xml::element& cr_child : cr_parent) {
        if (cr_child.name() == cp_name && cr_child.get_ns() == SOAP_ENVELOPE_NS) {
            return &cr_child;
        }
    }
    return nullptr;
}

std::string Trimmed(const std::string& cr_text)
{
    const char* cp_blanks = " \t\r\n";
    const size_t v_first = cr_text.find_first_not_of(cp_blanks);
    if (v_first == std::string::npos) {
        return std::string();
    }
    // A non-blank character exists at this point, so find_last_not_of cannot fail. For "  a b "
    // the first is 2 and the last 4, giving 3 characters: "a b".
    return cr_text.substr(v_first, cr_text.find_last_not_of(cp_blanks) - v_first + 1);
}

// The QName that the Value element holds, with its prefix resolved where it stands.
SoapFaultName ReadName(const zeep::xml::element& cr_value)
{
    SoapFaultName v_name;
    v_name.mv_Text = Trimmed(ElementText(cr_value));
    const size_t v_colon = v_name.mv_Text.find(':');
    // "ter:NotAuthorized" splits into the prefix "ter" and the local name "NotAuthorized". Without
    // a colon the prefix is empty and the whole text is the local name.
    const std::string v_prefix = v_colon == std::string::npos ? std::string() : v_name.mv_Text.substr(0, v_colon);
    v_name.mv_Local = v_colon == std::string::npos ? v_name.mv_Text : v_name.mv_Text.substr(v_colon + 1);
    // Looked up from the Value element itself, because a prefix may be declared there or on any
    // ancestor.
    v_name.mv_Namespace = cr_value.namespace_for_prefix(v_prefix);
    return v_name;
}

// Control characters would break the line they are written into.
void AppendPrintable(std::string& r_out, const std::string& cr_text)
{
    for (const char v_char : cr_text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below
        // 0x20; the cast keeps them.
        const unsigned char v_byte = static_cast<unsigned char>(v_char);
        r_out.push_back(v_byte < 0x20 || v_byte == 0x7F ? ' ' : v_char);
    }
}

// The text cut to at most v_max_bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string v_text, size_t v_max_bytes)
{
    if (v_text.size() <= v_max_bytes) {
        return v_text;
    }
    size_t v_end = v_max_bytes;
    // v_text[v_end] is the first byte to be dropped; if it is a continuation byte, the cut would
    // fall inside a character. For the bytes 61 C3 A9 and a limit of 2, the end moves from 2 to 1
    // and only "a" remains.
    while (v_end > 0 && (static_cast<unsigned char>(v_text[v_end]) & 0xC0) == 0x80) {
        --v_end;
    }
    v_text.resize(v_end);
    return v_text;
}

} // namespace

bool ParseSoapFault(const std::string& cr_text, SoapFault& r_fault)
{
    zeep::xml::document v_document;
    try {
        SoapUtil::ParseXmlText(cr_text, v_document);
    } catch (const std::exception&) {
        return false; // not XML, or refused (a DOCTYPE, too deep)
    }
    // The document acts as the parent of the root element. Each later step passes a null on, so
    // one test of cp_value covers the whole path.
    const zeep::xml::element* cp_envelope = SoapChild(v_document, "Envelope");
    const zeep::xml::element* cp_body = cp_envelope ? SoapChild(*cp_envelope, "Body") : nullptr;
    const zeep::xml::element* cp_fault = cp_body ? SoapChild(*cp_body, "Fault") : nullptr;
    const zeep::xml::element* cp_code = cp_fault ? SoapChild(*cp_fault, "Code") : nullptr;
    const zeep::xml::element* cp_value = cp_code ? SoapChild(*cp_code, "Value") : nullptr;
    if (cp_value == nullptr) {
        return false;
    }
    SoapFault v_fault;
    v_fault.mv_Code = ReadName(*cp_value);
    // The nesting is bounded by the parse's depth limit.
    for (const zeep::xml::element* cp_sub = SoapChild(*cp_code, "Subcode"); cp_sub != nullptr;
         cp_sub = SoapChild(*cp_sub, "Subcode")) {
        const zeep::xml::element* cp_sub_value = SoapChild(*cp_sub, "Value");
        // A Subcode without a Value ends the chain, but the fault and the subcodes gathered so far
        // still count.
        if (cp_sub_value == nullptr) {
            break;
        }
        v_fault.mv_Subcodes.push_back(ReadName(*cp_sub_value));
    }
    const zeep::xml::element* cp_reason = SoapChild(*cp_fault, "Reason");
    // The reason is optional. If there are several Text elements, the first is used whatever its
    // language.
    const zeep::xml::element* cp_reason_text = cp_reason ? SoapChild(*cp_reason, "Text") : nullptr;
    if (cp_reason_text != nullptr) {
        v_fault.mv_Reason = Trimmed(ElementText(*cp_reason_text));
    }
    // Assigned only once everything is read, so r_fault is unchanged whenever the function returns
    // false.
    r_fault = std::move(v_fault);
    return true;
}

bool IsNotAuthorizedFault(const SoapFault& cr_fault)
{
    // The subcode may stand at any level of the chain. A NotAuthorized that resolves to some other
    // namespace does not count, while one with an empty namespace does.
    for (const SoapFaultName& cr_sub : cr_fault.mv_Subcodes) {
        if (cr_sub.mv_Local == "NotAuthorized" && (cr_sub.mv_Namespace == ONVIF_ERROR_NS || cr_sub.mv_Namespace.empty())) {
            return true;
        }
    }
    return false;
}

std::string DescribeSoapFault(const SoapFault& cr_fault, size_t v_max_bytes)
{
    std::string v_text;
    AppendPrintable(v_text, cr_fault.mv_Code.mv_Text);
    for (size_t v_index = 0; v_index < cr_fault.mv_Subcodes.size(); ++v_index) {
        // A blank separates the code from the first subcode and slashes separate the subcodes, as
        // in: env:Sender ter:InvalidArgVal/ter:NoProfile "text".
        v_text.push_back(v_index == 0 ? ' ' : '/');
        AppendPrintable(v_text, cr_fault.mv_Subcodes[v_index].mv_Text);
        // Further subcodes would be cut off anyway, so a long chain is not copied in full.
        if (v_text.size() > v_max_bytes) {
            break;
        }
    }
    if (!cr_fault.mv_Reason.empty()) {
        v_text += " \"";
        // The reason is cut before copying to bound the work. The final cut below applies to the
        // whole line and may remove the closing quote.
        AppendPrintable(v_text, CutUtf8(cr_fault.mv_Reason, v_max_bytes));
        v_text += "\"";
    }
    return CutUtf8(std::move(v_text), v_max_bytes);
}

std::string DescribeSoapFaultText(const std::string& cr_text, size_t v_max_bytes)
{
    SoapFault v_fault;
    // An empty string means that the text held no readable fault.
    return ParseSoapFault(cr_text, v_fault) ? DescribeSoapFault(v_fault, v_max_bytes) : std::string();
}

int ResultForAnswer(uint16_t v_status, const std::string& cr_body)
{
    // These statuses decide the result alone, so the body is not parsed for them; a fault inside a
    // 200 answer still gives ESuccess.
    switch (v_status) {
    case 200: return ESuccess;
    case 401:
    case 403: return EFailureAuth;
    default: break;
    }
    SoapFault v_fault;
    const bool v_has_fault = ParseSoapFault(cr_body, v_fault);
    // Checked before the remaining statuses, so a 500 whose fault says NotAuthorized gives
    // EFailureAuth and not EFailure.
    if (v_has_fault && IsNotAuthorizedFault(v_fault)) {
        return EFailureAuth;
    }
    switch (v_status) {
    // A 400 without a fault, or with a fault that has no subcode, is taken as a credentials
    // failure.
    case 400:
        // A fault that names what was wrong with the request is not about the credentials.
        return v_has_fault && !v_fault.mv_Subcodes.empty() ? EFailure : EFailureAuth;
    case 408:
    case 500:
    case 503: return EFailure;
    // Any other status ends here, for example 404, unless its fault said NotAuthorized.
    default: return EFailureNoRetry;
    }
}

} // namespace ONVIFCommunicationLib
