// test_onvif_stub.h
// An ONVIF handler for the application's tests: every operation refuses with EFailure and
// sends nothing; a test overrides what it needs.
#pragma once

#include "IOnvifHandler.h"

namespace maintest {

// Keeps no state, so calls may come in any order and each one gives the same answer. The three Get
// methods that return nothing overwrite the caller's object with an empty value, while the two
// list queries leave the caller's list exactly as it was passed. A test that reuses a list after a
// refusal therefore still sees its old entries.
class OnvifHandlerStub : public ONVIFCommunicationLib::IOnvifHandler
{
public:
    using OnvifResult = ONVIFCommunicationLib::OnvifResult;

    OnvifResult Init(const std::string&, int32_t, const std::string&, const std::string&, const std::string&,
                     const std::string&, int32_t) override
    {
        return ONVIFCommunicationLib::EFailure;
    }
    OnvifResult UpdateVideoProfiles(int32_t, std::string) override { return ONVIFCommunicationLib::EFailure; }
    OnvifResult GetVideoEncConfigList(std::list<ONVIFCommunicationLib::VideoEncConfigSummary>&, int32_t) override
    {
        return ONVIFCommunicationLib::EFailure;
    }
    OnvifResult GetAudioEncConfigList(std::list<ONVIFCommunicationLib::AudioEncConfigSummary>&, int32_t) override
    {
        return ONVIFCommunicationLib::EFailure;
    }
    bool IsPtzSupported() override { return false; }
    OnvifResult AssignPtzConf(int32_t) override { return ONVIFCommunicationLib::EFailure; }
    // The message stays as the caller passed it, so its fields hold nothing taken from the
    // notification text.
    int32_t ParseNotifyData(const std::string&, ONVIFCommunicationLib::EventMessage&) override { return 0; }
    void GetLastErrMsg(std::string& r_message) override { r_message.clear(); }
    void GetLastSoapMsg(ONVIFCommunicationLib::SoapMessageLog& r_messages) override { r_messages.clear(); }
    void GetObjectInfo(ONVIFCommunicationLib::OnvifObjectInfo& r_info) override { r_info = {}; }
};

} // namespace maintest
