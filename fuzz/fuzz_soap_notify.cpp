// fuzz_soap_notify.cpp
// The ONVIF notification reader: any text posted to the notification listener.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DURedEzo_Log.h"
#include "SoapUtil.h"

using namespace ONVIFCommunicationLib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(0);
    const std::string v_text(reinterpret_cast<const char*>(cp_data), v_size);
    EventNotifyDt v_notify;
    SoapUtil::ParseResponsePayload("Notify", v_text, v_notify);
    return 0;
}
