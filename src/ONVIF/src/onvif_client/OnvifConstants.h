// OnvifConstants.h
// The protocol vocabulary of the ONVIF library: the SOAP operations with their service and
// body element name, the namespaces written on the wire, the encoding names and the media
// profiles that the client keeps on a camera. Built during static initialization, never
// changed afterwards; read from any thread without locks.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zeep::xml {
class element;
}

namespace ONVIFCommunicationLib {

// The service an operation is addressed to; also the index of the client's service addresses.
enum PortType : int { PortDevice = 0, PortMedia = 1, PortPtz = 2, PortEvents = 3 };
constexpr int PORT_TYPE_COUNT = 4;

// Operation keys (0 to 46): the index into SoapOperationTable; each enumerator is the
// operation's action name.
enum class SoapOperation : int {
    GetCapabilities = 0,
    GetDeviceInformation = 1,
    GetNetworkInterfaces = 2,
    GetProfile = 3,
    CreateProfile = 4,
    GetProfiles = 5,
    GetCompatibleVideoEncoderConfigurations = 6,
    GetCompatibleVideoSourceConfigurations = 7,
    GetCompatibleAudioEncoderConfigurations = 8,
    GetCompatibleAudioSourceConfigurations = 9,
    DeleteProfile = 10,
    GetVideoEncoderConfiguration = 11,
    GetVideoEncoderConfigurations = 12,
    SetVideoEncoderConfiguration = 13,
    AddVideoEncoderConfiguration = 14,
    GetVideoEncoderConfigurationOptions = 15,
    GetAudioEncoderConfiguration = 16,
    GetAudioEncoderConfigurations = 17,
    SetAudioEncoderConfiguration = 18,
    AddAudioEncoderConfiguration = 19,
    GetAudioEncoderConfigurationOptions = 20,
    AddVideoSourceConfiguration = 21,
    GetVideoSourceConfigurations = 22,
    GetVideoSourceConfigurationOptions = 23,
    AddAudioSourceConfiguration = 24,
    GetAudioSourceConfigurations = 25,
    RemoveAudioEncoderConfiguration = 26,
    GetSnapshotUri = 27,
    GetStreamUri = 28,
    AddPTZConfiguration = 29,
    GetConfigurations = 30,
    GetConfiguration = 31,
    GetConfigurationOptions = 32,
    GetNode = 33,
    GetPresets = 34,
    AbsoluteMove = 35,
    GotoHomePosition = 36,
    GotoPreset = 37,
    GetStatus = 38,
    GetEventProperties = 39,
    Subscribe = 40,
    Renew = 41,
    Unsubscribe = 42,
    ParseEventMessage = 43,
    SetHomePosition = 44,
    SetPreset = 45,
    RemovePreset = 46,
};
constexpr int SOAP_OPERATION_COUNT = 47;

struct SoapOperationRecord {
    int mv_PortType;
    std::string mv_ActionName;
};

struct SoapNamespaceRecord {
    std::string mv_Prefix;
    std::string mv_Uri;
};

// Namespace ids of SoapNamespaceTable.
enum SoapNamespaceId : int {
    NsTds = 0,
    NsXsd = 1,
    NsXsi = 2,
    NsXop = 3,
    NsTt = 4,
    NsTptz = 5,
    NsTrt = 6,
    NsWsse = 7,
    NsWsu = 8,
    NsTev = 9,
    NsWsa = 10,
    NsWsnt = 11,
    NsDom0 = 12
};

struct VideoEncodingProfileRecord {
    std::string mv_NameSuffix;
    int mv_VideoEncoding;
    std::optional<int> mv_AudioEncoding;
};

extern const std::map<int, SoapOperationRecord> SoapOperationTable;
extern const std::map<int, SoapNamespaceRecord> SoapNamespaceTable;
extern const std::map<int, std::string> VideoEncodingNames;
extern const std::map<int, std::string> AudioEncodingNames;
extern const std::map<int, VideoEncodingProfileRecord> VideoEncodingProfileTable;

// SOAP 1.2 and WS-Security texts of the envelope.
extern const char* const SOAP_ENVELOPE_NS;
extern const char* const WSSE_PASSWORD_DIGEST_TYPE;

// A copy of the operation's record; std::out_of_range for a key not in the table.
SoapOperationRecord LookupSoapOperation(int v_key);

// The namespace id of a service's request elements; 0 (tds) for an unknown port type.
int PortTypeNamespaceId(int v_port_type) noexcept;

// The namespace id of an operation's body element: the service's (PortTypeNamespaceId),
// except GetEventProperties, which is written in tev. std::out_of_range for an unknown key.
int RequestNamespaceId(int v_key);

// Moves the element (and, when recursive, every descendant element) into the namespace of
// the id, attributes excluded: a declaration is added on the element unless an ancestor
// or the element already declares the URI under that prefix. std::out_of_range for an id
// not in the table; libzeep's exception when the URI is declared under another prefix.
void MoveToServiceNamespace(zeep::xml::element& r_element, int v_namespace_id, bool v_recursive);

} // namespace ONVIFCommunicationLib
