// DURedEzo_ServerCommSeams.h
// What the control channel needs of the rest of the application, as three small abstract
// classes. The event thread (MainEventThread) implements them; tests use small fakes.
// All three are borrowed by the driver: their implementations must outlive it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class VantrelServerCommDriver;
class JSONValue_Object;

// The stored answer of a restart-causing method (the RestartResult of the app settings).
struct RestartResultRecord {
    FixedString restart_method;
    FixedString restart_jobid;
    FixedString restart_result;
    FixedString restart_code;
    FixedString restart_msg;
    FixedString restart_appver;
};

using StatusItemList = std::vector<std::pair<FixedString, FixedString>>;

// The owner of the driver, as the driver and the result/fault senders see it.
// Thread: every member may be called from any thread (driver thread, I/O thread, ping
// thread, message threads, reporting threads); implementations lock what they share.
class IServerCommOwner
{
public:
    virtual ~IServerCommOwner() = default;

    // Stamps the service connection's heartbeat with now (MainEventThread::UpdateHeartbeat).
    virtual void UpdateHeartbeat() = 0;

    // Sets the named gateway status items (ConnR, ConnA, LastTimeA, LastTimeR) to the texts,
    // creating missing ones, and queues a copy of the record with DYNAMIC_STATE_NOTIFY; all
    // under the gateway-status mutex. Must not call back into the driver.
    virtual void UpdateDynamicStatus(const StatusItemList& cr_items) = 0;

    // The camera's MAC address (CameraSetting), sent as the unique key of the upgrade request.
    virtual FixedString GetCameraMacAddress() = 0;

    // The application directory (that of the executable); the CA file is
    // "<dir>/data/cacert.pem".
    virtual FixedString GetApplicationDirectory() = 0;

    // The RestartResult of the app settings, copied.
    virtual RestartResultRecord GetRestartResult() = 0;
    // Empties the six RestartResult texts and saves the settings file (SaveAppSettings).
    virtual void ClearRestartResult() = 0;
    // The running software version (Customize value "SoftVer").
    virtual FixedString GetSoftwareVersion() = 0;

    // mv_setting_requested: a "requestSetting" was written after the camera information.
    virtual bool IsSettingRequested() = 0;

    // MainEventThread::VantrelServerCommDriverExists / GetVantrelServerCommDriver.
    virtual bool VantrelServerCommDriverExists() = 0;
    // Shared: the caller keeps the driver alive while it writes. Empty when none exists.
    virtual std::shared_ptr<VantrelServerCommDriver> GetVantrelServerCommDriver() = 0;

    // Called once per connection, after its post-connect steps (restart answer, queued
    // reports); the owner may post work of its own. Must not block.
    virtual void OnChannelConnected() {}
};

// Renews the WebSocket endpoint and key before every reconnection
// (TelkAppRazirOvEVud::RenewWebSocketInfo). r_driver is the driver that asks, borrowed for
// the call: the renewal gives up and returns as soon as r_driver's stop is requested
// (r_driver.IsStopRequested(), its own stop, not whatever an owner's holder holds now), and
// otherwise returns only after a successful renewal, having handed the new values to
// r_driver with SetWebSocketInfo; may throw. It needs no reference of its own to the driver.
// Thread: the driver's thread.
class IWebSocketInfoRenewal
{
public:
    virtual ~IWebSocketInfoRenewal() = default;
    virtual void RenewWebSocketInfo(VantrelServerCommDriver& r_driver) = 0;
};

// Receives every direct method (ServerMethodCommDriver::requestHandler with the owner),
// with the tree of its body as the channel parsed it (null for a "reply", which is read by
// its head alone, and for a body without a tree): the handler reads that tree and never
// parses the text again. The tree lives until the call returns.
// Thread: a message thread (a "reply": the reading thread); may block until the method is
// answered.
class IMethodRequestHandler
{
public:
    virtual ~IMethodRequestHandler() = default;
    virtual void requestHandler(const FixedString& cr_method, const FixedString& cr_job_id,
                                const FixedString& cr_target, const FixedString& cr_cause_method,
                                const FixedString& cr_method_data,
                                const std::shared_ptr<const JSONValue_Object>& cp_body) = 0;
};

// The three seams of one driver (all borrowed; none may be null).
struct ServerCommSeams {
    IServerCommOwner* mp_owner = nullptr;
    IWebSocketInfoRenewal* mp_renewal = nullptr;
    IMethodRequestHandler* mp_handler = nullptr;
};

} // namespace DURedEzo_RazirOvEVud
