// fuzz_ws_frame.cpp
// The control channel's reader of received messages: classification of the bytes and
// the routing of acknowledgements and direct methods (method parsing included).
#include <cstddef>
#include <cstdint>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"
#include "DURedEzo_ServerCommDriverWire.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

class NullSeams : public IServerCommOwner, public IWebSocketInfoRenewal, public IMethodRequestHandler
{
public:
    void UpdateHeartbeat() override {}
    void UpdateDynamicStatus(const StatusItemList&) override {}
    FixedString GetCameraMacAddress() override { return FixedString(); }
    FixedString GetApplicationDirectory() override { return FixedString("/nonexistent"); }
    RestartResultRecord GetRestartResult() override { return RestartResultRecord(); }
    void ClearRestartResult() override {}
    FixedString GetSoftwareVersion() override { return FixedString(); }
    bool IsSettingRequested() override { return false; }
    bool VantrelServerCommDriverExists() override { return false; }
    std::shared_ptr<VantrelServerCommDriver> GetVantrelServerCommDriver() override { return nullptr; }
    void RenewWebSocketInfo(VantrelServerCommDriver&) override {}
    void requestHandler(const FixedString& cr_method, const FixedString&, const FixedString&, const FixedString&,
                        const FixedString& cr_data, const std::shared_ptr<const JSONValue_Object>&) override
    {
        // Touch what the dispatcher would read.
        volatile uint32_t v_sum = cr_method.GetLength() + cr_data.GetLength();
        (void)v_sum;
    }
};

VantrelServerCommDriver& Driver()
{
    // Built once and kept: the router's state (the acknowledgement slot) lives on.
    static NullSeams* const sp_seams = new NullSeams();
    static const std::shared_ptr<VantrelServerCommDriver>* const sp_driver = new std::shared_ptr<VantrelServerCommDriver>(
        VantrelServerCommDriver::Create(ServerCommSeams{sp_seams, sp_seams, sp_seams}, FixedString("127.0.0.1/ws"),
                                        FixedString("k"), FixedString("fuzz")));
    return **sp_driver;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    LogThreshold = 0;
    const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
    if (v_info.mv_kind == EReceivedKind::DirectMethod &&
        v_info.mv_body_offset + static_cast<size_t>(v_info.mv_body_length) > v_size) {
        __builtin_trap();  // the reader promised the whole body lies within the message
    }
    Driver().RouteReceivedMessage(cp_data, v_size);
    if (FaultReportQueue::GetQueuedCount() > 0) {
        FaultReportQueue::ClearForTest();
    }
    return 0;
}
