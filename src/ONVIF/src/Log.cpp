// Log.cpp
#include "Log.h"

#include "DURedEzo_Log.h"

namespace ONVIFCommunicationLib {

// Filters the ONVIF library's messages by level and passes the rest to the program logger under a
// fixed source name and a per-level line number. With these values, levels 0 and 1 are dropped and
// 2 and 3 are written.
const OnvifLogConfig OnvifLogConfigValue = {true, 2};

namespace {

// The source text and line number that each library level's lines carry.
constexpr const char* LOG_SOURCE_FILE = "./src/ONVIF/src/Log";

struct LevelRow {
    int mv_program_level;
    unsigned mv_line;
};

// A level outside 0 to 3 takes the trace row: 7 passes the minimum check, then logs with 82.
LevelRow RowForLevel(int v_level)
{
    using namespace DURedEzo_RazirOvEVud;
    switch (v_level) {
    case ONVIF_LOG_DEBUG: return {LOG_LV_DEBUG, 63};
    case ONVIF_LOG_INFO: return {LOG_LV_INFO, 68};
    case ONVIF_LOG_WARNING: return {LOG_LV_WARNG, 73};
    case ONVIF_LOG_ERROR: return {LOG_LV_ERROR, 78};
    default: return {LOG_LV_TRACE, 82};
    }
}

} // namespace

Log& Log::operator<<(const std::string& cr_text) noexcept
{
    if (!OnvifLogConfigValue.mv_enabled || mv_level < OnvifLogConfigValue.mv_min_level) {
        return *this;
    }
    const LevelRow v_row = RowForLevel(mv_level);
    DURedEzo_RazirOvEVud::WriteLog(v_row.mv_program_level, LOG_SOURCE_FILE, "operator<<", v_row.mv_line, "%s",
                                   cr_text.c_str());
    return *this;
}

} // namespace ONVIFCommunicationLib
