// fuzz_soap_reply.cpp
// The ONVIF reply reader: any text from the camera, read as one of the response types.
// The first byte picks the response type; the rest is the reply text, which is also read
// as a failed answer's SOAP fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DURedEzo_Log.h"
#include "SoapFault.h"
#include "SoapUtil.h"

using namespace ONVIFCommunicationLib;

namespace {

template <class RESP>
void Read(const char* cp_name, const std::string& cr_text)
{
    RESP v_response;
    SoapUtil::ParseResponsePayload(cp_name, cr_text, v_response);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    // Failures are logged at level 2; keep the run fast by writing no line.
    DURedEzo_RazirOvEVud::LogThreshold.store(0);
    if (v_size == 0) {
        return 0;
    }
    const std::string v_text(reinterpret_cast<const char*>(cp_data) + 1, v_size - 1);
    switch (cp_data[0] % 10) {
    case 0: Read<GetProfilesResponseDt>("GetProfilesResponse", v_text); break;
    case 1: Read<GetStreamUriResponseDt>("GetStreamUriResponse", v_text); break;
    case 2: Read<GetPresetsResponseDt>("GetPresetsResponse", v_text); break;
    case 3: Read<GetStatusResponseDt>("GetStatusResponse", v_text); break;
    case 4: Read<PtzGetNodeResponseDt>("GetNodeResponse", v_text); break;
    case 5: Read<PtzGetConfigurationsResponseDt>("GetConfigurationsResponse", v_text); break;
    case 6: Read<GetVideoEncoderConfigurationOptionsResponseDt>("GetVideoEncoderConfigurationOptionsResponse", v_text); break;
    case 7: Read<GetAudioEncoderConfigurationOptionsResponseDt>("GetAudioEncoderConfigurationOptionsResponse", v_text); break;
    case 8: Read<GetCapabilitiesResponseDt>("GetCapabilitiesResponse", v_text); break;
    default: Read<EventSubscribeResponseDt>("SubscribeResponse", v_text); break;
    }
    ResultForAnswer(400, v_text);
    constexpr size_t MAX_SHOWN = 160;
    if (DescribeSoapFaultText(v_text, MAX_SHOWN).size() > MAX_SHOWN) {
        std::abort(); // a description must fit the line it is written into
    }
    return 0;
}
