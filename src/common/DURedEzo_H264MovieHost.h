// DURedEzo_H264MovieHost.h
// What the H.264 recorder needs of the application: the camera's settings and stream
// address, the application's built-in values and directories, and the file sender. The
// event thread's side implements it over its settings, its ONVIF handler and its file
// sender; tests implement it over plain values.
//
// Threads: the recorder calls it from the recording manager's thread (start), the event
// thread (stop) and its own cycle thread (file sender only). An implementation takes no
// lock that the event thread holds while it stops the recorder.
#pragma once

#include <cstdint>
#include <memory>

#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_String.h"

namespace DURedEzo_RazirOvEVud {

class IH264MovieHost
{
public:
    virtual ~IH264MovieHost() = default;

    /// The camera user ID and password of the camera settings.
    virtual void GetCameraCredentials(FixedString& r_user, FixedString& r_password) = 0;
    /// The configured camera address (host only): the one host a stream address may name.
    virtual FixedString GetCameraAddress() = 0;
    /// Asks the camera for its stream address with the protocol cp_protocol ("RTSP").
    /// Returns the ONVIF result code (0 success); r_uri is empty when the camera named none.
    virtual int32_t GetStreamUri(const char* cp_protocol, FixedString& r_uri) = 0;
    /// The RAM data path (VANTREL_DATA_RAM_PATH) as text.
    virtual FixedString GetRamDataPath() = 0;
    /// The directory of the program file, without a trailing "/".
    virtual FixedString GetApplicationDirectory() = 0;
    /// The value text of a key of the built-in table; empty when the key is missing.
    virtual FixedString GetCustomizeValue(const char* cp_key) = 0;
    /// An environment variable as a base-10 integer (a text that is not a number reads
    /// as 0); false (value 0) when it is unset.
    virtual bool GetEnvInteger(const char* cp_name, int64_t& r_value) = 0;
    /// The file sender, or null when there is none.
    virtual std::shared_ptr<IFileServerCommDriver> GetDataUploader() = 0;
};

} // namespace DURedEzo_RazirOvEVud
