// SoapUtil.cpp
#include "SoapUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sys/random.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/sha.h>

namespace ONVIFCommunicationLib {
namespace SoapUtil {

namespace {

constexpr char NONCE_ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// sizeof also counts the terminating zero of the array, hence the minus 1. Without it the modulo
// in MakeWsseNonce could pick that zero as a nonce character.
constexpr unsigned NONCE_ALPHABET_SIZE = sizeof(NONCE_ALPHABET) - 1; // 62
// Random bytes at or above this are skipped so that every character is equally likely.
constexpr unsigned NONCE_BYTE_LIMIT = 256 - 256 % NONCE_ALPHABET_SIZE; // 248

// The requests with one child in another namespace.
struct ForeignChildRow {
    // Compared as a whole and with case against the action name, which is also the name of the
    // request's body element.
    const char* mp_action;
    // Local name, without a prefix, of a direct child of the request body.
    const char* mp_child;
    int mv_namespace_id;
};
// One row per action: MoveForeignChild stops at the first row whose action matches, so a second
// row for the same action would have no effect.
constexpr ForeignChildRow FOREIGN_CHILDREN[] = {
    {"SetVideoEncoderConfiguration", "Configuration", NsTt},
    {"SetAudioEncoderConfiguration", "Configuration", NsTt},
    {"AbsoluteMove", "Position", NsTt},
    {"GetStreamUri", "StreamSetup", NsTt},
    {"Subscribe", "ConsumerReference", NsWsa},
};

// The WS-Addressing Action of each event request.
struct EventActionRow {
    const char* mp_action;
    const char* mp_uri;
};
// An action listed here gets the WS-Addressing headers in BuildSoapEnvelope; leaving a row out
// silently drops all four headers from that request.
constexpr EventActionRow EVENT_ACTIONS[] = {
    {"Subscribe", "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest"},
    {"Renew", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest"},
    {"Unsubscribe", "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest"},
};
// The anonymous address of WS-Addressing: the reply comes back on the connection that carried the
// request.
constexpr const char* WSA_ANONYMOUS = "http://www.w3.org/2005/08/addressing/anonymous";

// The UsernameToken elements whose text the log must not show.
constexpr const char* MASKED_START_TAGS[] = {"<wsse:Username", "<wsse:Password", "<wsse:Nonce"};

// Fills the whole buffer or throws. getrandom may hand over fewer bytes than asked for, so the
// loop asks again for the rest, and a caller never goes on with a partly filled buffer.
void FillRandom(unsigned char* p_buffer, size_t v_size)
{
    size_t v_done = 0;
    while (v_done < v_size) {
        const ssize_t v_got = getrandom(p_buffer + v_done, v_size - v_done, 0);
        if (v_got < 0) {
            // Interrupted by a signal before any byte was delivered: v_done is unchanged and the
            // same request is repeated.
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        v_done += static_cast<size_t>(v_got);
    }
}

// Looks at direct children only and returns the first match in document order, or nullptr. The
// pointer refers to the element inside r_parent, so changes through it change the tree.
zeep::xml::element* FindChildByLocalName(zeep::xml::element& r_parent, const char* cp_name)
{
    for (zeep::xml::element& r_child : r_parent) {
        if (HasLocalName(r_child, cp_name)) {
            return &r_child;
        }
    }
    return nullptr;
}

} // namespace

std::string MakeWsseNonce()
{
    std::string v_nonce;
    v_nonce.reserve(NONCE_LENGTH);
    unsigned char v_bytes[32];
    // A round draws 32 bytes for 24 characters, which leaves room for some skipped ones; if too
    // many are skipped, another round follows.
    while (v_nonce.size() < static_cast<size_t>(NONCE_LENGTH)) {
        FillRandom(v_bytes, sizeof(v_bytes));
        for (unsigned char v_byte : v_bytes) {
            // Byte 61 gives 'z', 62 wraps to '0', 247 gives 'z' again (247 = 3 * 62 + 61), and 248
            // to 255 are skipped. The second test ignores the surplus bytes once the nonce is
            // full.
            if (v_byte < NONCE_BYTE_LIMIT && v_nonce.size() < static_cast<size_t>(NONCE_LENGTH)) {
                v_nonce += NONCE_ALPHABET[v_byte % NONCE_ALPHABET_SIZE];
            }
        }
    }
    return v_nonce;
}

std::string MakeMessageId()
{
    unsigned char v_bytes[16];
    FillRandom(v_bytes, sizeof(v_bytes));
    // Only the high four bits are fixed: 0xAB becomes 0x4B, so the third group of the UUID starts
    // with 4.
    v_bytes[6] = static_cast<unsigned char>((v_bytes[6] & 0x0F) | 0x40); // version 4
    // The two top bits become 10: 0xFF turns into 0xBF, so the fourth group starts with 8, 9, a or
    // b.
    v_bytes[8] = static_cast<unsigned char>((v_bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    // Needs 46 bytes: 9 for "urn:uuid:", 36 for the UUID with its hyphens, and the terminating
    // zero.
    char v_text[48];
    std::snprintf(v_text, sizeof(v_text),
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", v_bytes[0],
                  v_bytes[1], v_bytes[2], v_bytes[3], v_bytes[4], v_bytes[5], v_bytes[6], v_bytes[7], v_bytes[8],
                  v_bytes[9], v_bytes[10], v_bytes[11], v_bytes[12], v_bytes[13], v_bytes[14], v_bytes[15]);
    return v_text;
}

std::string EventAddressingAction(const std::string& cr_action)
{
    for (const EventActionRow& cr_row : EVENT_ACTIONS) {
        if (cr_action == cr_row.mp_action) {
            return cr_row.mp_uri;
        }
    }
    // The empty text is the signal to BuildSoapEnvelope to leave the addressing headers out.
    return std::string();
}

std::string MakeWsseCreated()
{
    const std::time_t v_now = std::time(nullptr);
    std::tm v_utc{};
    // gmtime_r writes into the local v_utc; plain gmtime would share one static buffer between
    // threads.
    gmtime_r(&v_now, &v_utc);
    // Exactly 20 characters and the terminating zero. If the text did not fit, strftime would
    // return 0 and the result would be empty.
    char v_buffer[21];
    const size_t v_length = std::strftime(v_buffer, sizeof(v_buffer), "%FT%TZ", &v_utc);
    return std::string(v_buffer, v_length);
}

std::string MakeWssePasswordDigest(const std::string& cr_nonce, const std::string& cr_created,
                                   const std::string& cr_password)
{
    std::string v_nonce_bytes;
    // The digest covers the decoded nonce, not its text. A nonce from MakeWsseNonce is valid
    // Base64 without padding, as its characters all belong to that alphabet and 24 is a multiple
    // of 4; it decodes to 18 bytes. The argument true pumps the whole input in the constructor, so
    // v_nonce_bytes is complete afterwards, and each filter owns the one passed to it with new.
    CryptoPP::StringSource v_decode(cr_nonce, true,
                                    new CryptoPP::Base64Decoder(new CryptoPP::StringSink(v_nonce_bytes)));
    CryptoPP::SHA1 v_sha;
    // The order nonce, created, password is fixed by the UsernameToken profile; the camera hashes
    // the same sequence and compares.
    v_sha.Update(reinterpret_cast<const CryptoPP::byte*>(v_nonce_bytes.data()), v_nonce_bytes.size());
    v_sha.Update(reinterpret_cast<const CryptoPP::byte*>(cr_created.data()), cr_created.size());
    v_sha.Update(reinterpret_cast<const CryptoPP::byte*>(cr_password.data()), cr_password.size());
    CryptoPP::byte v_digest[CryptoPP::SHA1::DIGESTSIZE];
    v_sha.Final(v_digest);
    std::string v_text;
    // 20 digest bytes become 28 characters including one '=' of padding; the argument false turns
    // off the encoder's line breaks.
    CryptoPP::StringSource v_encode(v_digest, sizeof(v_digest), true,
                                    new CryptoPP::Base64Encoder(new CryptoPP::StringSink(v_text), false));
    v_text.erase(std::remove(v_text.begin(), v_text.end(), '\n'), v_text.end());
    return v_text;
}

zeep::xml::element BuildSecurityHeader(const UsernameTokenValues& cr_values)
{
    zeep::xml::element v_security("wsse:Security");
    // The element's own name already uses the wsse prefix, and the envelope declares only soap, so
    // the binding has to stand here.
    v_security.set_attribute("xmlns:wsse", SoapNamespaceTable.at(NsWsse).mv_Uri);
    v_security.set_attribute("xmlns:wsu", SoapNamespaceTable.at(NsWsu).mv_Uri);

    zeep::xml::element v_token("UsernameToken");
    try {
        v_token.emplace_back("Username").set_content(cr_values.mv_Username);
        zeep::xml::element& r_password = v_token.emplace_back("Password");
        r_password.set_content(cr_values.mv_Password);
        // Tells the camera how to read the Password text, here as a digest and not as the plain
        // password.
        r_password.set_attribute("Type", cr_values.mv_Type);
        v_token.emplace_back("Nonce").set_content(cr_values.mv_Nonce);
        v_token.emplace_back("Created").set_content(cr_values.mv_Created);
    } catch (const std::exception& cr_e) {
        // An incomplete token must not go out: the request fails instead.
        Log(ONVIF_LOG_ERROR) << "Could not serialize";
        Log(ONVIF_LOG_ERROR) << cr_e.what();
        throw;
    }
    // Parentless, the token declares wsse itself; Created then declares wsu itself.
    MoveToServiceNamespace(v_token, NsWsse, true);
    // Must follow the move of the whole token: that move takes Created into wsse along with the
    // other children, and only a later one can put it into wsu.
    if (zeep::xml::element* p_created = FindChildByLocalName(v_token, "Created")) {
        MoveToServiceNamespace(*p_created, NsWsu, true);
    }
    v_security.push_back(std::move(v_token));
    return v_security;
}

zeep::xml::element BuildSecurityHeader(const OnvifCredentials& cr_credentials)
{
    UsernameTokenValues v_values;
    v_values.mv_Username = cr_credentials.mv_User;
    v_values.mv_Nonce = MakeWsseNonce();
    v_values.mv_Created = MakeWsseCreated();
    // Computed from the very nonce and time that go out in the token; drawing either again after
    // this would make the digest fail at the camera. The plain password enters only the hash,
    // never the token.
    v_values.mv_Password = MakeWssePasswordDigest(v_values.mv_Nonce, v_values.mv_Created, cr_credentials.mv_Password);
    v_values.mv_Type = WSSE_PASSWORD_DIGEST_TYPE;
    return BuildSecurityHeader(v_values);
}

void AppendAddressingHeaders(zeep::xml::element& r_header, const std::string& cr_action_uri, const std::string& cr_to)
{
    // The elements are appended in this order, with one new message identifier per call.
    const std::pair<const char*, std::string> v_values[] = {
        {"Action", cr_action_uri}, {"MessageID", MakeMessageId()}, {"To", cr_to}};
    for (const auto& cr_value : v_values) {
        zeep::xml::element& r_element = r_header.emplace_back(cr_value.first);
        r_element.set_content(cr_value.second);
        MoveToServiceNamespace(r_element, NsWsa, true);
    }
    zeep::xml::element& r_reply_to = r_header.emplace_back("ReplyTo");
    // Address is added before ReplyTo is moved, so that the move takes it into wsa as well.
    r_reply_to.emplace_back("Address").set_content(WSA_ANONYMOUS);
    MoveToServiceNamespace(r_reply_to, NsWsa, true);
}

zeep::xml::element BuildSoapEnvelope(const EnvelopeContext& cr_context, const std::string& cr_action,
                                     const zeep::xml::element& cr_request, const zeep::xml::element& cr_security)
{
    zeep::xml::element v_envelope("soap:Envelope");
    // No soap:encodingStyle here: SOAP 1.2 does not allow it on the Envelope, and a
    // schema-checking camera refuses the request.
    v_envelope.set_attribute("xmlns:soap", SOAP_ENVELOPE_NS);
    zeep::xml::element& r_header = v_envelope.emplace_back("soap:Header");
    const std::string v_addressing_action = EventAddressingAction(cr_action);
    if (!v_addressing_action.empty()) {
        AppendAddressingHeaders(r_header, v_addressing_action, cr_context.mv_To);
    }
    // Appends a copy; the caller's element stays usable.
    r_header.push_back(cr_security);
    // Axis cameras take Renew and Unsubscribe at the events service and find the
    // subscription by this header (case and length of the maker text count).
    const bool v_subscription_action = cr_action == "Renew" || cr_action == "Unsubscribe";
    // The comparison is exact: "Axis" or "AXIS " gets no SubscriptionId header. Subscribe is left
    // out because its answer is what first yields a subscription to refer to.
    if (v_subscription_action && cr_context.mv_Manufacturer == "AXIS") {
        zeep::xml::element& r_id = r_header.emplace_back("SubscriptionId");
        r_id.set_content(cr_context.mv_SubscriptionId);
        MoveToServiceNamespace(r_id, NsDom0, true);
    }
    // Appended last because SOAP requires the Header to come before the Body. The request element
    // must already be in its final namespace; nothing here changes it.
    v_envelope.emplace_back("soap:Body").push_back(cr_request);
    return v_envelope;
}

std::string EnvelopeToText(const EnvelopeContext& cr_context, const std::string& cr_action,
                           const zeep::xml::element& cr_request, const zeep::xml::element& cr_security)
{
    zeep::xml::document v_document;
    v_document.set_write_xml_decl(true);
    v_document.push_back(BuildSoapEnvelope(cr_context, cr_action, cr_request, cr_security));
    std::ostringstream v_stream;
    v_stream << v_document;
    return v_stream.str();
}

std::string EnvelopeToText(const EnvelopeContext& cr_context, const std::string& cr_action,
                           const zeep::xml::element& cr_request, const OnvifCredentials& cr_credentials)
{
    // Each call draws a new nonce and time, so the same request gives a different text every time.
    // To send a request again with a fresh token, build the text again.
    return EnvelopeToText(cr_context, cr_action, cr_request, BuildSecurityHeader(cr_credentials));
}

// Works on the written text and looks for the literal wsse prefix that BuildSecurityHeader uses; a
// change of that prefix must be made in MASKED_START_TAGS too.
// "<wsse:Username>admin</wsse:Username>" becomes "<wsse:Username>***</wsse:Username>".
std::string MaskUsernameToken(const std::string& cr_request)
{
    std::string v_text = cr_request;
    for (const char* cp_tag : MASKED_START_TAGS) {
        // The tag name must end here: "<wsse:Username" is also the start of "<wsse:UsernameToken".
        const size_t v_tag_length = std::strlen(cp_tag);
        size_t v_tag = v_text.find(cp_tag);
        // A blank is accepted as the end of the name because Password carries its Type attribute,
        // and a start tag may carry a namespace declaration.
        while (v_tag != std::string::npos && v_tag + v_tag_length < v_text.size() &&
               v_text[v_tag + v_tag_length] != '>' && v_text[v_tag + v_tag_length] != ' ') {
            v_tag = v_text.find(cp_tag, v_tag + 1);
        }
        if (v_tag == std::string::npos) {
            continue;
        }
        const size_t v_open_end = v_text.find('>', v_tag);
        if (v_open_end == std::string::npos || v_text[v_open_end - 1] == '/') {
            continue; // no content to hide
        }
        const size_t v_close = v_text.find('<', v_open_end);
        // The content runs to the next '<', as the writer escapes that character inside text. In a
        // text cut off before it, everything to the end is masked.
        const size_t v_stop = v_close == std::string::npos ? v_text.size() : v_close;
        v_text.replace(v_open_end + 1, v_stop - v_open_end - 1, "***");
    }
    return v_text;
}

// The body must already be in the operation's namespace, as GetRequestPayload arranges: moving the
// body afterwards would pull the child's descendants back out of the foreign one.
void MoveForeignChild(zeep::xml::element& r_body, const std::string& cr_action, int v_namespace_id)
{
    for (const ForeignChildRow& cr_row : FOREIGN_CHILDREN) {
        if (cr_action != cr_row.mp_action) {
            continue;
        }
        zeep::xml::element* p_child = FindChildByLocalName(r_body, cr_row.mp_child);
        if (p_child != nullptr) {
            MoveToServiceNamespace(*p_child, cr_row.mv_namespace_id, true);
            // Takes back only the child itself. For SetVideoEncoderConfiguration, Configuration
            // ends in the service namespace while its children stay in tt; in the opposite order
            // Configuration would end in tt too.
            MoveToServiceNamespace(*p_child, v_namespace_id, false);
        }
        return;
    }
}

void SerializePosition(zeep::xml::element& r_position, const PositionDt& cr_position)
{
    WriteRecord(r_position, cr_position);
}

size_t XmlNestingDepth(const std::string& cr_text, size_t v_limit)
{
    size_t v_depth = 0;
    size_t v_deepest = 0;
    size_t v_pos = cr_text.find('<');
    // The depth grows by one per start tag, so the loop ends as soon as v_deepest reaches v_limit
    // + 1: with a limit of 2, "<a><b><c>" stops at 3 and the rest is not scanned.
    while (v_pos != std::string::npos && v_deepest <= v_limit) {
        if (cr_text.compare(v_pos, 4, "<!--") == 0) {
            // An unterminated comment, CDATA section or processing instruction gives npos, which
            // ends the scan below.
            v_pos = cr_text.find("-->", v_pos + 4);
        } else if (cr_text.compare(v_pos, 9, "<![CDATA[") == 0) {
            v_pos = cr_text.find("]]>", v_pos + 9);
        } else if (cr_text.compare(v_pos, 2, "<?") == 0) {
            v_pos = cr_text.find("?>", v_pos + 2);
        } else {
            const bool v_end_tag = cr_text.compare(v_pos, 2, "</") == 0;
            const bool v_markup = cr_text.compare(v_pos, 2, "<!") == 0;
            // Find the tag's '>' outside quoted attribute values.
            char v_quote = 0;
            // In <a b="/>"> the quoted '>' must not end the tag: the '/' before it would make the
            // start tag look like an empty element, and its level would be missed.
            size_t v_end = v_pos + 1;
            for (; v_end < cr_text.size(); ++v_end) {
                const char v_char = cr_text[v_end];
                if (v_quote != 0) {
                    v_quote = v_char == v_quote ? 0 : v_quote;
                } else if (v_char == '"' || v_char == '\'') {
                    v_quote = v_char;
                } else if (v_char == '>') {
                    break;
                }
            }
            if (v_end >= cr_text.size()) {
                break;
            }
            if (v_end_tag) {
                // Surplus end tags leave the depth at 0; an unsigned value would otherwise wrap to
                // a huge number.
                v_depth = v_depth > 0 ? v_depth - 1 : 0;
            } else if (!v_markup && cr_text[v_end - 1] != '/') {
                v_deepest = std::max(v_deepest, ++v_depth);
            }
            v_pos = v_end;
        }
        if (v_pos == std::string::npos) {
            break;
        }
        v_pos = cr_text.find('<', v_pos + 1);
    }
    return std::min(v_deepest, v_limit + 1);
}

namespace {

// libzeep reads a text that starts with a UTF-16 byte order mark as UTF-16 in that byte
// order, and any other text byte by byte (UTF-8, US-ASCII and ISO-8859-1 agree on ASCII).
// For a UTF-16 text this fills r_view with one byte per code unit, ASCII as it is and any
// other unit as 0x80, which is no markup character, and returns true. The markup checks
// read this view: in the raw bytes a character such as U+4E22 holds a '"' byte.
bool Utf16MarkupView(const std::string& cr_text, std::string& r_view)
{
    if (cr_text.size() < 2) {
        return false;
    }
    const bool v_little_endian = cr_text.compare(0, 2, "\xFF\xFE") == 0;
    if (!v_little_endian && cr_text.compare(0, 2, "\xFE\xFF") != 0) {
        return false;
    }
    r_view.clear();
    r_view.reserve(cr_text.size() / 2);
    // Starts behind the byte order mark; an odd last byte forms no code unit and is left out.
    for (size_t v_i = 2; v_i + 1 < cr_text.size(); v_i += 2) {
        const unsigned v_first = static_cast<unsigned char>(cr_text[v_i]);
        const unsigned v_second = static_cast<unsigned char>(cr_text[v_i + 1]);
        // In little-endian order the bytes 3C 00 give 0x003C and are kept as '<', while 22 4E give
        // 0x4E22 and become 0x80, so the 0x22 is not taken for a quote.
        const unsigned v_unit = v_little_endian ? (v_second << 8 | v_first) : (v_first << 8 | v_second);
        r_view += v_unit < 0x80 ? static_cast<char>(v_unit) : '\x80';
    }
    return true;
}

// True when the prolog (what comes before the root element, after the comments and
// processing instructions in it) holds a document type declaration. A DOCTYPE text
// anywhere else is a comment, CDATA, or markup that the parser refuses as not well-formed.
bool HasDocumentTypeDeclaration(const std::string& cr_markup)
{
    size_t v_pos = cr_markup.find('<');
    while (v_pos != std::string::npos) {
        if (cr_markup.compare(v_pos, 2, "<?") == 0) {
            v_pos = cr_markup.find("?>", v_pos + 2);
        } else if (cr_markup.compare(v_pos, 4, "<!--") == 0) {
            v_pos = cr_markup.find("-->", v_pos + 4);
        } else {
            // The first '<' that opens neither a processing instruction nor a comment decides:
            // either the DOCTYPE or the root element stands there. XML keywords are
            // case-sensitive, so the exact spelling is enough.
            return cr_markup.compare(v_pos, 9, "<!DOCTYPE") == 0;
        }
        // npos is passed on unchanged; npos + 2 would wrap to 1 and restart the search near the
        // beginning of the text.
        v_pos = v_pos == std::string::npos ? v_pos : cr_markup.find('<', v_pos + 2);
    }
    return false;
}

} // namespace

void ParseXmlText(const std::string& cr_text, zeep::xml::document& r_document)
{
    // Judged on the characters as the parser decodes them, not on the raw bytes.
    std::string v_utf16_view;
    // A reference to one of the two strings, without a copy; v_utf16_view therefore has to live as
    // long as cr_markup is used.
    const std::string& cr_markup = Utf16MarkupView(cr_text, v_utf16_view) ? v_utf16_view : cr_text;
    // Has to come before the parse, since the recursion it guards against happens inside the
    // parser.
    if (XmlNestingDepth(cr_markup, MAX_XML_DEPTH) > MAX_XML_DEPTH) {
        throw std::runtime_error("elements nested too deeply");
    }
    // No DTD at all: it could declare entities that expand without bound or load files.
    if (HasDocumentTypeDeclaration(cr_markup)) {
        throw std::runtime_error("a document type declaration (DOCTYPE) is not accepted");
    }
    r_document.set_validating(false);
    // Installed before the text is read, so that a request for an external entity ends the parse
    // with an exception instead of opening anything.
    r_document.set_entity_loader([](const std::string&, const std::string&, const std::string&) -> std::istream* {
        throw std::runtime_error("external entities are not loaded");
    });
    // The parser gets the original text, not the view, in which the characters outside ASCII are
    // lost.
    std::istringstream v_stream(cr_text);
    v_stream >> r_document;
}

void LogDroppedNotifications(const zeep::xml::element& cr_notify)
{
    unsigned v_count = 0;
    for (const zeep::xml::element& cr_child : cr_notify) {
        if (HasLocalName(cr_child, "NotificationMessage")) {
            ++v_count;
        }
    }
    // With three messages the log reports 3 held and 2 dropped; none or one is the normal case and
    // logs nothing.
    if (v_count > 1) {
        DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_WARNG, "Notify holds %u NotificationMessage elements: the last one is read, %u dropped", v_count,
                     v_count - 1);
    }
}

} // namespace SoapUtil
} // namespace ONVIFCommunicationLib
