// Log.cpp
#include "Log.h"

#include "DURedEzo_Log.h"

namespace ONVIFCommunicationLib {

const OnvifLogConfig OnvifLogConfigValue = {true, 2};

namespace {

// The source text and line number that each library level's lines carry.
constexpr const char* LOG_SOURCE_FILE = "./src/ONVIF/src/Log";

struct LevelRow {
    int mv_program_level;
    unsigned mv_line;
};

LevelRow RowForLevel(int v_level)
{
    switch (v_level) {
    case 0: return {5, 63};
    case 1: return {4, 68};
    case 2: return {3, 73};
    case 3: return {2, 78};
    default: return {6, 82};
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
