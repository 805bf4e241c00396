// OnvifConstants.cpp
#include "OnvifConstants.h"

#include <zeep/xml/node.hpp>

namespace ONVIFCommunicationLib {

// Holds the fixed tables from which a SOAP request gets its body element name, service and
// namespace, and the functions that read them. An operation key leads to a record with a port
// type, PortTypeNamespaceId turns that into a namespace id, and MoveToServiceNamespace turns the
// id into the prefix and URI set on an XML element. RequestNamespaceId joins the first two steps
// and covers the one operation that departs from its service. The maps are filled by dynamic
// initialization, so a static initializer in another source file can't rely on them being built
// yet.
const char* const SOAP_ENVELOPE_NS = "http://www.w3.org/2003/05/soap-envelope";
// The fragment after # tells the receiver how to read the password element: with #PasswordText the
// same URI would announce plain text instead of a digest.
const char* const WSSE_PASSWORD_DIGEST_TYPE =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

// key -> {port type, action name}. AddPTZConfiguration (29) belongs to the media service;
// the three PTZ operations 44 to 46 were added after the event keys.
const std::map<int, SoapOperationRecord> SoapOperationTable = {
    {0, {0, "GetCapabilities"}},
    {1, {0, "GetDeviceInformation"}},
    {2, {0, "GetNetworkInterfaces"}},
    {3, {1, "GetProfile"}},
    {4, {1, "CreateProfile"}},
    {5, {1, "GetProfiles"}},
    {6, {1, "GetCompatibleVideoEncoderConfigurations"}},
    {7, {1, "GetCompatibleVideoSourceConfigurations"}},
    {8, {1, "GetCompatibleAudioEncoderConfigurations"}},
    {9, {1, "GetCompatibleAudioSourceConfigurations"}},
    {10, {1, "DeleteProfile"}},
    {11, {1, "GetVideoEncoderConfiguration"}},
    {12, {1, "GetVideoEncoderConfigurations"}},
    {13, {1, "SetVideoEncoderConfiguration"}},
    {14, {1, "AddVideoEncoderConfiguration"}},
    {15, {1, "GetVideoEncoderConfigurationOptions"}},
    {16, {1, "GetAudioEncoderConfiguration"}},
    {17, {1, "GetAudioEncoderConfigurations"}},
    {18, {1, "SetAudioEncoderConfiguration"}},
    {19, {1, "AddAudioEncoderConfiguration"}},
    {20, {1, "GetAudioEncoderConfigurationOptions"}},
    {21, {1, "AddVideoSourceConfiguration"}},
    {22, {1, "GetVideoSourceConfigurations"}},
    {23, {1, "GetVideoSourceConfigurationOptions"}},
    {24, {1, "AddAudioSourceConfiguration"}},
    {25, {1, "GetAudioSourceConfigurations"}},
    {26, {1, "RemoveAudioEncoderConfiguration"}},
    {27, {1, "GetSnapshotUri"}},
    {28, {1, "GetStreamUri"}},
    {29, {1, "AddPTZConfiguration"}},
    {30, {2, "GetConfigurations"}},
    {31, {2, "GetConfiguration"}},
    {32, {2, "GetConfigurationOptions"}},
    {33, {2, "GetNode"}},
    {34, {2, "GetPresets"}},
    {35, {2, "AbsoluteMove"}},
    {36, {2, "GotoHomePosition"}},
    {37, {2, "GotoPreset"}},
    {38, {2, "GetStatus"}},
    {39, {3, "GetEventProperties"}},
    {40, {3, "Subscribe"}},
    {41, {3, "Renew"}},
    {42, {3, "Unsubscribe"}},
    {43, {3, "ParseEventMessage"}},
    {44, {2, "SetHomePosition"}},
    {45, {2, "SetPreset"}},
    {46, {2, "RemovePreset"}},
};

// Receivers compare namespace URIs as plain strings, so each must match to the letter; note that
// tptz is ver20 while tds, trt and tev are ver10. The prefixes are only local shorthand.
const std::map<int, SoapNamespaceRecord> SoapNamespaceTable = {
    {NsTds, {"tds", "http://www.onvif.org/ver10/device/wsdl"}},
    {NsXsd, {"xsd", "http://www.w3.org/2001/XMLSchema"}},
    {NsXsi, {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}},
    {NsXop, {"xop", "http://www.w3.org/2004/08/xop/include"}},
    {NsTt, {"tt", "http://www.onvif.org/ver10/schema"}},
    {NsTptz, {"tptz", "http://www.onvif.org/ver20/ptz/wsdl"}},
    {NsTrt, {"trt", "http://www.onvif.org/ver10/media/wsdl"}},
    {NsWsse, {"wsse", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"}},
    {NsWsu, {"wsu", "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"}},
    {NsTev, {"tev", "http://www.onvif.org/ver10/events/wsdl"}},
    {NsWsa, {"wsa", "http://www.w3.org/2005/08/addressing"}},
    {NsWsnt, {"wsnt", "http://docs.oasis-open.org/wsn/b-2"}},
    {NsDom0, {"dom0", "http://www.axis.com/2009/event"}},
};

// Keys are the values of VideoEncoding and, below, AudioEncoding. The None value 3 has a row in
// both, so at(3) doesn't throw.
const std::map<int, std::string> VideoEncodingNames = {{0, "JPEG"}, {1, "H264"}, {2, "MPEG4"}, {3, ""}};
const std::map<int, std::string> AudioEncodingNames = {{0, "G711"}, {1, "G726"}, {2, "AAC"}, {3, ""}};

// The keys decide which entries ProfileMap creates. Both rows select audio encoding 2 (AAC); video
// encoding 2 (MPEG4) has no row and so no profile.
const std::map<int, VideoEncodingProfileRecord> VideoEncodingProfileTable = {
    {0, {"JPEG", 0, 2}},
    {1, {"H264", 1, 2}},
};

SoapOperationRecord LookupSoapOperation(int v_key)
{
    return SoapOperationTable.at(v_key);
}

int PortTypeNamespaceId(int v_port_type) noexcept
{
    switch (v_port_type) {
    case PortDevice: return NsTds;
    case PortMedia: return NsTrt;
    case PortPtz: return NsTptz;
    // Subscribe, Renew and Unsubscribe are WS-BaseNotification elements, hence wsnt rather than
    // tev.
    case PortEvents: return NsWsnt;
    default: return NsTds;
    }
}

int RequestNamespaceId(int v_key)
{
    // The lookup comes first so that an unknown key throws before anything is chosen. Key 29 has
    // port type 1 and gives NsTrt, key 44 has port type 2 and gives NsTptz, and key 39 would give
    // NsWsnt without the exception below.
    const SoapOperationRecord& cr_operation = SoapOperationTable.at(v_key);
    if (v_key == static_cast<int>(SoapOperation::GetEventProperties)) {
        return NsTev;
    }
    return PortTypeNamespaceId(cr_operation.mv_PortType);
}

void MoveToServiceNamespace(zeep::xml::element& r_element, int v_namespace_id, bool v_recursive)
{
    // An unknown id throws here, before the element has been changed.
    const SoapNamespaceRecord& cr_ns = SoapNamespaceTable.at(v_namespace_id);
    r_element.move_to_name_space(cr_ns.mv_Prefix, cr_ns.mv_Uri, v_recursive, false);
}

} // namespace ONVIFCommunicationLib
