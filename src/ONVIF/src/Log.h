// Log.h
// The ONVIF library's log adapter: four library levels (0 debug, 1 info, 2 warning,
// 3 error) mapped onto the program logger. One call writes one line.
#pragma once

#include <string>

namespace ONVIFCommunicationLib {

// The adapter's process-wide configuration: built in, never changed at run time.
struct OnvifLogConfig {
    bool mv_enabled;
    int mv_min_level;
};
extern const OnvifLogConfig OnvifLogConfigValue;

constexpr int ONVIF_LOG_DEBUG = 0;
constexpr int ONVIF_LOG_INFO = 1;
constexpr int ONVIF_LOG_WARNING = 2;
constexpr int ONVIF_LOG_ERROR = 3;

class Log
{
public:
    explicit Log(int v_level) : mv_level(v_level) {}

    // Writes the text verbatim (a percent sign has no meaning) as one program log line when
    // the configuration is enabled and the level reaches its minimum. Never throws.
    // Thread: any.
    Log& operator<<(const std::string& cr_text) noexcept;

private:
    int mv_level;
};

} // namespace ONVIFCommunicationLib
