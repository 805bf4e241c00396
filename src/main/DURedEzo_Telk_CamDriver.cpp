// DURedEzo_Telk_CamDriver.cpp
// The camera driver: construction (camera address, listener port, camera HTTP worker),
// the camera login, the identity getters and the stop.
#include "DURedEzo_Telk_CamDriver.h"

#include <arpa/inet.h>
#include <chrono>
#include <exception>
#include <thread>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Customize.h"
#include "DURedEzo_HTTPCommToCam.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMngEnv.h"
#include "DURedEzo_Telk_CamDriverListener.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Keeps the record of the one camera and ties together the notification listener and the
// process-wide HTTP worker. The constructor blocks until the environment yields a camera address,
// then configures the listener and makes sure the worker runs. Listening begins with TryLoginInfo,
// which first passes on the credentials and records protocol and port. The identity getters return
// texts built under mv_info_mutex, while event data and stop state come straight from the
// listener. The destructor stops the listener but must not free it while its thread still runs.
constexpr uint16_t DEFAULT_LISTENER_PORT = 1818;
constexpr uint16_t DEFAULT_CAMERA_PORT = 80;

bool IsDottedIPv4(const FixedString& cr_text)
{
    struct in_addr v_address {};
    return inet_pton(AF_INET, cr_text.GetString(), &v_address) == 1;
}

} // namespace

uint16_t TelkCamDriver::ListenerPortFromAlarmPort(int64_t v_alarm_port)
{
    // The zero test looks at the whole 64-bit value, before the mask. A value above 65535 keeps
    // its low 16 bits, for example 70000 gives 70000 - 65536 = 4464.
    if (v_alarm_port == 0) {
        return DEFAULT_LISTENER_PORT;
    }
    return static_cast<uint16_t>(static_cast<uint64_t>(v_alarm_port) & 0xFFFFU);
}

TelkCamDriver::TelkCamDriver(const TelkCamDriverConfig& cr_config)
    : mv_config(cr_config), mv_app_version(Customize::GetCustomizeValue(FixedString("SoftVer"))),
      mv_protocol("http"), mv_maker("iPRO"), mp_listener(std::make_shared<CgiThread>(cr_config.listener))
{
    const FixedString v_category = mv_config.category_text ? *mv_config.category_text
                                                           : Customize::GetCustomizeValue(FixedString("CameraCategory"));
    // Set here, before the object can be shared, because other threads read this field without a
    // lock.
    mv_camera_category = MainEventThread::CameraCategoryFromText(v_category);
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::TelkCamDriver()");
    // May block for as long as the address is missing. If it throws, the destructor does not run,
    // and the listener, which has not been started, is released with the other members.
    mv_ip_address = getIpAddressOfCamera();
    // The acceptor asks its owner for the camera's address to exempt the camera from the caps on
    // other peers, so the listener gets the address before it can be started.
    mp_listener->SetCameraAddress(mv_ip_address);

    mp_listener->SetIPAddress(GetGwboxIpAddress());
    DUREDEZO_LOG(LOG_LV_TRACE, "Server IP Address=%s", mp_listener->GetIPAddress().GetString());
    // Provisional: updateProtocol replaces it at the camera login. No lock is needed, as no other
    // thread can have the object yet.
    mv_port = DEFAULT_CAMERA_PORT;

    mp_listener->SetPortNumber(ListenerPortFromAlarmPort(GetAlarmPort()));
    DUREDEZO_LOG(LOG_LV_TRACE, "Server Port=%u", static_cast<unsigned>(mp_listener->GetPortNumber()));

    std::shared_ptr<HttpCommToCameraThread> p_worker = HttpCommToCameraThread::GetInstance();
    // The worker is shared by the whole process and may already be running from an earlier driver.
    // A failed start is only logged, and construction goes on.
    if (!p_worker->IsThreadRunning() && !p_worker->StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[TelkCamDriver::TelkCamDriver()] The camera HTTP worker could not be started.");
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::TelkCamDriver()");
}

TelkCamDriver::~TelkCamDriver()
{
    // An exception that left a destructor would end in std::terminate, so failures of the stop or
    // the hand-over are dealt with here.
    try {
        if (!mp_listener->StopHandler()) {
            // Its thread is still in the event callback (or this runs inside it): a
            // helper frees the listener once that thread has ended.
            AbandonCamListener(std::move(mp_listener));
        }
    } catch (const std::exception& cr_e) {
        // Without the helper the listener is kept (never freed under a running thread).
        DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in TelkCamDriver::~TelkCamDriver. (%s)", cr_e.what());
        // The heap copy holds a reference that is never given up, so destroying the members
        // afterwards cannot free the listener.
        new std::shared_ptr<CgiThread>(std::move(mp_listener)); // intentionally never deleted
    }
    HttpCommToCameraThread::WaitInstanceLock();
}

// Looks at the environment again on each round and returns as soon as the value is valid. The
// warning is written once per call, however many rounds follow. GetIPAddress uses this too, so the
// wait and the exception can also occur after construction.
FixedString TelkCamDriver::getIpAddressOfCamera()
{
    bool v_warned = false;
    for (;;) {
        FixedString v_address;
        if (GetEnvString("VANTREL_CAMERA_IPADDRESS", v_address) && IsDottedIPv4(v_address)) {
            return v_address;
        }
        if (!v_warned) {
            DUREDEZO_LOG(LOG_LV_WARNG, "VANTREL_CAMERA_IPADDRESS is missing or not an IPv4 address; waiting for it.");
            v_warned = true;
        }
        DUREDEZO_LOG(LOG_LV_TRACE, "IP Address is not defined. So, it is going to retry after 1 second...");
        // Tested before the sleep, so a stop already requested costs no pause. The test for an
        // empty function comes first, because calling an empty std::function throws.
        if (mv_config.stop_requested && mv_config.stop_requested()) {
            throw TelkCamDriverException("The camera address is not defined and the process is stopping.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(mv_config.address_retry_ms));
        // Tested again after the sleep, so a stop that arrives meanwhile is noticed within about
        // one address_retry_ms, 1000 ms by default.
        if (mv_config.stop_requested && mv_config.stop_requested()) {
            throw TelkCamDriverException("The camera address is not defined and the process is stopping.");
        }
    }
}

// ---- identity and connection ----

void TelkCamDriver::SetDeviceInfo(const FixedString& cr_mac, const FixedString& cr_firmware,
                                  const FixedString& cr_maker, const FixedString& cr_model)
{
    // One lock covers the four assignments, so no getter sees a half-written text. A caller that
    // uses two getters in a row locks twice, however, and may get texts from two different
    // updates.
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    mv_mac_address = cr_mac;
    mv_firmware_version = cr_firmware;
    mv_maker = cr_maker;
    mv_model = cr_model;
}

void TelkCamDriver::SetEventCallback(EventCallback p_callback, void* p_argument)
{
    mp_listener->SetCallback(p_callback, p_argument);
}

// The result is true whenever the call returns; the results of updateProtocol and getCameraInfo
// are not consulted.
bool TelkCamDriver::TryLoginInfo(const FixedString& cr_user, const FixedString& cr_password,
                                 const FixedString& cr_protocol, uint16_t v_port)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::TryLoginInfo(%s, %u)", cr_protocol.GetString(),
                 static_cast<unsigned>(v_port));
    // The password never reaches a log line, also not at level 8888.
    DUREDEZO_LOG(LOG_LV_ALMAX, " ID: %s, Pass: ***)", cr_user.GetString());
    // Credentials, protocol and port are stored before the listener starts, so on the first login
    // they are in place when a notification can arrive.
    HttpCommToCameraThread::GetInstance()->SetCredentials(cr_user, cr_password);
    updateProtocol(cr_protocol, v_port);
    mp_listener->Start(); // a running listener is left alone
    getCameraInfo();
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] TelkCamDriver::TryLoginInfo(%s)", "True");
    return true;
}

bool TelkCamDriver::updateProtocol(const FixedString& cr_protocol, uint16_t v_port)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::updateProtocol(%s, %u)", cr_protocol.GetString(),
                 static_cast<unsigned>(v_port));
    {
        // The inner block releases the lock before the log calls below.
        std::lock_guard<std::mutex> v_lock(mv_info_mutex);
        mv_protocol = cr_protocol;
        mv_port = v_port;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "This camera is not i-PRO.");
    DUREDEZO_LOG(LOG_LV_INFO, "Camera CGI Server Protocol Decided: %s", cr_protocol.GetString());
    DUREDEZO_LOG(LOG_LV_TRACE, "Camera Port= %u", static_cast<unsigned>(v_port));
    DUREDEZO_LOG(LOG_LV_INFO, "Camera CGI Server Port Decided: %u", static_cast<unsigned>(v_port));
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] TelkCamDriver::updateProtocol()");
    return true;
}

int32_t TelkCamDriver::getCameraInfo()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::GetCameraInfo()");
    DUREDEZO_LOG(LOG_LV_TRACE, "This camera is not i-PRO.");
    return 0;
}

FixedString TelkCamDriver::GetApplicationVersion()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    // The returned object is built before v_lock is destroyed, so the member is read under the
    // lock. The other text getters rely on the same order.
    return FixedString(static_cast<const IFixedString&>(mv_app_version));
}

FixedString TelkCamDriver::GetProtocol()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return FixedString(static_cast<const IFixedString&>(mv_protocol));
}

FixedString TelkCamDriver::GetIPAddress()
{
    // Fetched before locking: this call may wait for a long time, and holding mv_info_mutex
    // meanwhile would block the other getters and SetDeviceInfo.
    const FixedString v_address = getIpAddressOfCamera();
    DUREDEZO_LOG(LOG_LV_TRACE, "Camera IP Address= %s", v_address.GetString());
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    mv_ip_address = v_address;
    return FixedString(static_cast<const IFixedString&>(mv_ip_address));
}

uint32_t TelkCamDriver::GetPortNumber()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    DUREDEZO_LOG(LOG_LV_TRACE, "Camera Port= %u", static_cast<unsigned>(mv_port));
    return mv_port;
}

FixedString TelkCamDriver::GetMacAddress()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return FixedString(static_cast<const IFixedString&>(mv_mac_address));
}

FixedString TelkCamDriver::GetFirmwareVersion()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return FixedString(static_cast<const IFixedString&>(mv_firmware_version));
}

FixedString TelkCamDriver::GetDeviceCompany()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return FixedString(static_cast<const IFixedString&>(mv_maker));
}

FixedString TelkCamDriver::GetDeviceNumber()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return FixedString(static_cast<const IFixedString&>(mv_model));
}

void TelkCamDriver::SetPtzControl(bool v_on)
{
    // Records the flag for GetPtzControl; nothing is sent to the camera here.
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    mv_ptz_control = v_on;
}

bool TelkCamDriver::GetPtzControl()
{
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return mv_ptz_control;
}

std::string TelkCamDriver::GetEventXml()
{
    // Does not take mv_info_mutex, so the call does not wait for a thread that is updating the
    // identity texts.
    return mp_listener->GetLastText();
}

int32_t TelkCamDriver::SetAlarmNotificationDestination(bool /*v_on*/)
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] TelkCamDriver::SetAlarmNotificationDestination()");
    DUREDEZO_LOG(LOG_LV_TRACE, "This camera is not i-PRO.");
    return 0;
}

bool TelkCamDriver::IsIproMaker()
{
    // Judges by the maker text stored at the time of the call, so the answer can change after
    // SetDeviceInfo.
    std::lock_guard<std::mutex> v_lock(mv_info_mutex);
    return CompareStringIgnoreCase(mv_maker.GetString(), mv_maker.GetLength(), "i-pro", 0, 0) == 0 ||
           CompareStringIgnoreCase(mv_maker.GetString(), mv_maker.GetLength(), "panasonic", 0, 0) == 0;
}

bool TelkCamDriver::IsListenerStopping() const
{
    return mp_listener->IsStopping();
}

} // namespace DURedEzo_RazirOvEVud
