// DURedEzo_CloudCommDriverLost.cpp
#include "DURedEzo_CloudCommDriverLost.h"

#include <exception>

#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingIf.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The kind named in a path text, looked for in the order in which the counts look.
const char* kindNameOfPath(const std::string& cr_path)
{
    if (cr_path.find(KIND_PATH_EVENT) != std::string::npos) {
        return "EventShots";
    }
    if (cr_path.find(KIND_PATH_MOVIE) != std::string::npos) {
        return "Movie";
    }
    if (cr_path.find(KIND_PATH_SNAP) != std::string::npos) {
        return "SnapShots";
    }
    return "data";
}

std::string stemOf(const std::string& cr_name)
{
    return cr_name.substr(0, cr_name.rfind('.'));
}

bool isDataName(const std::string& cr_name)
{
    const size_t v_dot = cr_name.rfind('.');
    const std::string v_extension = v_dot == std::string::npos ? "" : cr_name.substr(v_dot);
    return v_extension == ".ts" || v_extension == ".jpg";
}

// Data file names sort in time order by their stem (the capture time). Of a data file and
// its side file, which share the stem, the data file names the pair.
bool replaces(const std::string& cr_name, const std::string& cr_held, bool v_for_oldest)
{
    const int v_order = stemOf(cr_name).compare(stemOf(cr_held));
    if (v_order != 0) {
        return v_for_oldest ? v_order < 0 : v_order > 0;
    }
    return isDataName(cr_name) && !isDataName(cr_held);
}

} // namespace

void LostFileTally::Add(const Path& cr_file)
{
    const FixedString v_text = cr_file.ToString(true);
    const std::string v_path(v_text.GetString(), v_text.GetLength());
    const size_t v_slash = v_path.rfind('/');
    const std::string v_name = v_slash == std::string::npos ? v_path : v_path.substr(v_slash + 1);
    if (mv_count == 0) {
        mv_kind = kindNameOfPath(v_path);
        mv_oldest = v_name;
        mv_newest = v_name;
    } else {
        if (replaces(v_name, mv_oldest, true)) {
            mv_oldest = v_name;
        }
        if (replaces(v_name, mv_newest, false)) {
            mv_newest = v_name;
        }
    }
    ++mv_count;
}

LostFileTally::~LostFileTally()
{
    if (mv_count == 0) {
        return;
    }
    try {
        DUREDEZO_LOG(LOG_LV_WARNG, "Undelivered %s files deleted by %s: %lld (oldest %s, newest %s).", mv_kind.c_str(),
                     mp_rule, static_cast<long long>(mv_count), mv_oldest.c_str(), mv_newest.c_str());
    } catch (const std::exception&) {
        // Nothing leaves a destructor; a line that cannot be written is lost.
    }
}

} // namespace DURedEzo_RazirOvEVud
