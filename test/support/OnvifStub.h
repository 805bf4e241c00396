// OnvifStub.h
// An ONVIF handler for the application's tests: every operation refuses with EFailure and
// sends nothing; a test overrides what it needs.
#pragma once

#include "IOnvifHandler.h"

namespace maintest {

// Answers the ONVIF handler interface from constants, with no state, so a derived test class
// overrides only the operations its scenario reaches. Operations with an OnvifResult return
// EFailure, nearly all through Refuse(), and leave their out parameters as the caller passed them.
// The remaining methods have no result code to fail with, so they give a neutral answer instead:
// false, 0 or an emptied output.
class OnvifHandlerStub : public ONVIFCommunicationLib::IOnvifHandler
{
public:
    using OnvifResult = ONVIFCommunicationLib::OnvifResult;
    using DeviceInfo = ONVIFCommunicationLib::DeviceInfo;

    // Fails whatever the arguments are, so a test of code that goes on only after a successful
    // Init has to override this one first.
    OnvifResult Init(const std::string&, int32_t, const std::string&, const std::string&, const std::string&,
                     const std::string&, int32_t) override
    {
        return ONVIFCommunicationLib::EFailure;
    }
    OnvifResult UpdateVideoProfiles(int32_t, std::string) override { return Refuse(); }
    OnvifResult GetDevInfo(DeviceInfo&) override { return Refuse(); }
    OnvifResult GetMacAddress(std::list<ONVIFCommunicationLib::NetworkInterfaceInfoDt>&) override { return Refuse(); }
    OnvifResult GetVideoEncConfigList(std::list<ONVIFCommunicationLib::VideoEncConfigSummary>&, int32_t) override
    {
        return Refuse();
    }
    OnvifResult GetAudioEncConfigList(std::list<ONVIFCommunicationLib::AudioEncConfigSummary>&, int32_t) override
    {
        return Refuse();
    }
    OnvifResult GetVideoEncOptions(ONVIFCommunicationLib::VideoEncoderConfigurationOptionsDt&, int32_t,
                                   std::optional<std::string>) override
    {
        return Refuse();
    }
    OnvifResult GetVideoSrcConfOptions(ONVIFCommunicationLib::VideoSourceConfigurationOptionsDt&) override
    {
        return Refuse();
    }
    OnvifResult GetAudioEncOptions(std::optional<ONVIFCommunicationLib::AudioEncoderConfigurationOptionsDt>&, int32_t,
                                   std::optional<std::string>) override
    {
        return Refuse();
    }
    // The optional is not reset on refusal: one passed in empty stays empty, and one that still
    // holds an earlier configuration keeps it.
    OnvifResult GetVideoEncConfig(std::optional<ONVIFCommunicationLib::VideoEncoderConfigurationDt>&, int32_t,
                                  std::optional<std::string>) override
    {
        return Refuse();
    }
    OnvifResult GetAudioEncConfig(std::optional<ONVIFCommunicationLib::AudioEncoderConfigurationDt>&, int32_t,
                                  std::optional<std::string>) override
    {
        return Refuse();
    }
    OnvifResult SetVideoEncConfig(const ONVIFCommunicationLib::VideoEncoderConfigurationDt&, int32_t) override
    {
        return Refuse();
    }
    OnvifResult SetAudioEncConfig(const ONVIFCommunicationLib::AudioEncoderConfigurationDt&, int32_t) override
    {
        return Refuse();
    }
    OnvifResult RemoveAudioEncConfig(int32_t) override { return Refuse(); }
    OnvifResult GetSnapshotUri(ONVIFCommunicationLib::MediaUriDt&) override { return Refuse(); }
    OnvifResult GetStreamUri(ONVIFCommunicationLib::MediaUriDt&, const std::string&) override { return Refuse(); }
    OnvifResult GetPtzCapability(std::optional<ONVIFCommunicationLib::PtzCapability>&) override { return Refuse(); }
    // There is no error to report here, so the answer agrees with the refused GetPtzCapability. A
    // PTZ test usually has to override this as well as the moves it expects.
    bool IsPtzSupported() override { return false; }
    OnvifResult AssignPtzConf(int32_t) override { return Refuse(); }
    OnvifResult PtzGetRange(std::list<ONVIFCommunicationLib::PtzRange>&) override { return Refuse(); }
    OnvifResult PtzGetHomePositionCapability(ONVIFCommunicationLib::PtzNodeDt&) override { return Refuse(); }
    OnvifResult PtzGetPresets(std::list<ONVIFCommunicationLib::PtzPreset>&) override { return Refuse(); }
    OnvifResult PtzAbsoluteMove(const ONVIFCommunicationLib::PtzPosition&) override { return Refuse(); }
    OnvifResult PtzGotoHomePosition() override { return Refuse(); }
    OnvifResult PtzGotoPreset(const std::string&) override { return Refuse(); }
    OnvifResult PtzGetPosition(ONVIFCommunicationLib::PtzPosition&) override { return Refuse(); }
    OnvifResult GetEventProperties() override { return Refuse(); }
    OnvifResult EventSubscribe(int32_t) override { return Refuse(); }
    OnvifResult EventRenew(int32_t) override { return Refuse(); }
    OnvifResult EventUnsubscribe() override { return Refuse(); }
    OnvifResult PtzSetHomePosition() override { return Refuse(); }
    OnvifResult PtzSetPreset(std::optional<std::string>, std::optional<std::string>) override { return Refuse(); }
    OnvifResult PtzRemovePreset(std::string) override { return Refuse(); }
    // Returns 0 and leaves the message untouched; override it to feed the content of a
    // notification to the code under test.
    int32_t ParseNotifyData(const std::string&, ONVIFCommunicationLib::EventMessage&) override { return 0; }
    // Clears the text rather than leaving it, so a string reused between calls shows no stale
    // error. A refusal therefore comes with an empty message.
    void GetLastErrMsg(std::string& r_message) override { r_message.clear(); }
    // Emptied for the same reason: a loop over the log finds no exchange.
    void GetLastSoapMsg(ONVIFCommunicationLib::SoapMessageLog& r_messages) override { r_messages.clear(); }
    void GetObjectInfo(ONVIFCommunicationLib::OnvifObjectInfo& r_info) override { r_info = {}; }

protected:
    // Protected and static so that an override can still refuse in some cases, for example on its
    // first call only, with the same result as the rest.
    static OnvifResult Refuse() { return ONVIFCommunicationLib::EFailure; }
};

} // namespace maintest
