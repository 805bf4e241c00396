// SoapUtil.h
// SOAP 1.2 for the ONVIF client: the envelope with its WS-Security UsernameToken (password
// digest), the request writer (body element in its service namespace, wrapped in the
// envelope, written as text) and the response and notification readers.
// Nothing is kept between calls; every function may run on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

#include <zeep/xml/document.hpp>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "Log.h"
#include "OnvifConstants.h"
#include "OnvifTypes.h"
#include "OnvifXmlArchive.h"

namespace ONVIFCommunicationLib {

class OnvifClient;

// The camera user name and password, passed together to every request.
struct OnvifCredentials {
    std::string mv_User;
    std::string mv_Password;
};

// What the envelope reads of the client: kept apart so that the envelope can be built
// without a client (tests, benchmarks).
struct EnvelopeContext {
    std::string mv_Manufacturer;   // "AXIS" exactly puts the SubscriptionId header on Renew/Unsubscribe
    std::string mv_SubscriptionId; // the stored subscription identifier
    std::string mv_To;             // the address the request goes to (wsa:To of the event requests)
};

struct UsernameTokenValues {
    std::string mv_Username;
    std::string mv_Password; // the digest
    std::string mv_Type;
    std::string mv_Nonce;
    std::string mv_Created;
};

namespace SoapUtil {

constexpr int NONCE_LENGTH = 24;

// 24 characters of [0-9A-Za-z], drawn fresh from the system's secure random source
// (getrandom). Throws std::system_error when the source fails.
std::string MakeWsseNonce();
// "urn:uuid:" and a fresh random (version 4) UUID, for wsa:MessageID.
std::string MakeMessageId();
// The WS-Addressing Action of Subscribe, Renew and Unsubscribe; empty for other actions,
// which carry no WS-Addressing headers.
std::string EventAddressingAction(const std::string& cr_action);
// The current UTC time as "YYYY-MM-DDThh:mm:ssZ" (20 characters).
std::string MakeWsseCreated();
// Base64(SHA-1(Base64Decode(nonce) + created + password)), 28 characters, no line feed.
std::string MakeWssePasswordDigest(const std::string& cr_nonce, const std::string& cr_created,
                                   const std::string& cr_password);
// The digest over values given by the caller (tests and the benchmark pass fixed ones).
zeep::xml::element BuildSecurityHeader(const UsernameTokenValues& cr_values);
// The header for the credentials with a fresh nonce and the current time.
zeep::xml::element BuildSecurityHeader(const OnvifCredentials& cr_credentials);

// Appends wsa:Action, wsa:MessageID, wsa:To and wsa:ReplyTo (anonymous) to the header.
void AppendAddressingHeaders(zeep::xml::element& r_header, const std::string& cr_action_uri, const std::string& cr_to);

// "soap:Envelope" with the security header and a copy of the request element in its body.
// Subscribe, Renew and Unsubscribe carry the WS-Addressing headers (wsa:Action, a fresh
// wsa:MessageID, wsa:To from the context, an anonymous wsa:ReplyTo) before the security
// header, as WS-BaseNotification servers expect.
zeep::xml::element BuildSoapEnvelope(const EnvelopeContext& cr_context, const std::string& cr_action,
                                     const zeep::xml::element& cr_request, const zeep::xml::element& cr_security);
// The whole request text: XML declaration, one line feed, the envelope without indentation.
std::string EnvelopeToText(const EnvelopeContext& cr_context, const std::string& cr_action,
                           const zeep::xml::element& cr_request, const OnvifCredentials& cr_credentials);
std::string EnvelopeToText(const EnvelopeContext& cr_context, const std::string& cr_action,
                           const zeep::xml::element& cr_request, const zeep::xml::element& cr_security);

// The request text with the UsernameToken's user name, digest and nonce replaced by "***",
// for the log.
std::string MaskUsernameToken(const std::string& cr_request);

// Moves the one child of the request that belongs to another namespace (Configuration,
// Position, StreamSetup: tt; ConsumerReference: wsa) with its descendants, then the child
// itself back into the operation's namespace. Nothing for other actions.
void MoveForeignChild(zeep::xml::element& r_body, const std::string& cr_action, int v_namespace_id);

// Appends the PanTilt and Zoom children of an AbsoluteMove position.
void SerializePosition(zeep::xml::element& r_position, const PositionDt& cr_position);

// Deepest element nesting accepted from the network. ONVIF replies and notifications nest
// about 10 levels; libzeep's parser recurses per level and would exhaust a thread's stack
// on a few thousand.
constexpr size_t MAX_XML_DEPTH = DURedEzo_RazirOvEVud::Limits::XML_MAX_DEPTH;

// The deepest element nesting of the text, counted without parsing it (comments, CDATA,
// processing instructions and quoted attribute values skipped). Stops counting above
// v_limit and returns v_limit + 1.
size_t XmlNestingDepth(const std::string& cr_text, size_t v_limit);

// Parses the text as XML without a DTD: a document with a DOCTYPE is refused, no
// external entity is ever loaded, and nesting deeper than MAX_XML_DEPTH is refused. Both
// are judged on the decoded characters, UTF-16 included. Throws std::exception on
// anything not well-formed.
void ParseXmlText(const std::string& cr_text, zeep::xml::document& r_document);

// Reads the response type from the element (its children are the members). False after two
// library level-3 lines, "Could not deserialize" and the exception's text.
template <class RESP>
bool DeserializeElement(const zeep::xml::element& cr_element, RESP& r_response);

// Notify: the reader keeps the last NotificationMessage; tells how many were dropped.
void LogDroppedNotifications(const zeep::xml::element& cr_notify);

template <class RESP>
bool DeserializeElement(const zeep::xml::element& cr_element, RESP& r_response)
{
    try {
        if constexpr (std::is_same_v<RESP, EventNotifyDt>) {
            LogDroppedNotifications(cr_element);
        }
        ReadRecord(cr_element, r_response);
        return true;
    } catch (const std::exception& cr_e) {
        Log(ONVIF_LOG_ERROR) << "Could not deserialize";
        Log(ONVIF_LOG_ERROR) << cr_e.what();
        return false;
    }
}

// Parses the text and reads the first element (any depth, document order) whose local name
// is cr_name into the response. False when the text is not XML (three level-3 lines), when
// no such element exists ("Could not find <name> element") or when reading fails.
template <class RESP>
bool ParseResponsePayload(const std::string& cr_name, const std::string& cr_text, RESP& r_response)
{
    zeep::xml::document v_document;
    try {
        ParseXmlText(cr_text, v_document);
    } catch (const std::exception& cr_e) {
        Log(ONVIF_LOG_ERROR) << "Could not parse response";
        Log(ONVIF_LOG_ERROR) << cr_e.what();
        Log(ONVIF_LOG_ERROR) << cr_text;
        return false;
    }
    const zeep::xml::element* cp_element = FindFirstByLocalName(v_document, cr_name.c_str());
    if (cp_element == nullptr) {
        Log(ONVIF_LOG_ERROR) << "Could not find " + cr_name + " element";
        return false;
    }
    return DeserializeElement(*cp_element, r_response);
}

// Writes the request into a body element named after the action, puts it into its
// namespace, wraps it into the envelope and writes the text into r_text. False (after
// "Could not serialize" and the exception's text at library level 3) when writing the
// request's children failed: such a request must not be sent. Errors of the namespace move
// and of the writer propagate.
template <class REQ>
bool GetRequestPayload(const EnvelopeContext& cr_context, const std::string& cr_name, int v_namespace_id,
                       const REQ& cr_request, const OnvifCredentials& cr_credentials, std::string& r_text)
{
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Enter] SoapUtil::GetRequestPayload(cr_name:%s)", cr_name.c_str());
    zeep::xml::element v_body(cr_name);
    try {
        WriteRecord(v_body, cr_request);
        if (v_body.nodes().empty()) {
            v_body.set_content(""); // a body without children is written like the EmptyType form
        }
    } catch (const std::exception& cr_e) {
        Log(ONVIF_LOG_ERROR) << "Could not serialize";
        Log(ONVIF_LOG_ERROR) << cr_e.what();
        return false;
    }
    MoveToServiceNamespace(v_body, v_namespace_id, true);
    MoveForeignChild(v_body, cr_name, v_namespace_id);
    r_text = EnvelopeToText(cr_context, cr_name, v_body, cr_credentials);
    return true;
}

} // namespace SoapUtil
} // namespace ONVIFCommunicationLib
