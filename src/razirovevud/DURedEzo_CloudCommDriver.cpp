// DURedEzo_CloudCommDriver.cpp
// FileServerCommDriver: construction (limits, storage mode), the request queue, the stop,
// and the process-wide DeleteForbiddenList.
#include "DURedEzo_CloudCommDriver.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// ---- the DeleteForbiddenList ----
std::mutex sv_forbidden_mutex;                         // guards sv_forbidden
std::map<std::string, bool>* sv_forbidden = nullptr;   // created on first use, never freed

// Call this only with sv_forbidden_mutex held. Two threads could otherwise both find the null
// pointer and create a map each, losing the entries of one.
std::map<std::string, bool>& forbiddenMap()
{
    if (sv_forbidden == nullptr) {
        sv_forbidden = new std::map<std::string, bool>(); // outlives every static user
    }
    return *sv_forbidden;
}

// Each list operation on a path builds its key here, so a path registered in one place is found
// from another as long as FilePath gives both the same text.
std::string keyOf(const IFixedString& cr_path)
{
    const FixedString v_text = FilePath(cr_path).ToString(true);
    return std::string(v_text.GetString(), v_text.GetLength());
}

// A positive base-10 number from the environment; false (nothing changed) when the
// variable is unset or its whole text is not a number above 0.
bool readPositiveEnv(const char* cp_name, uint64_t& r_value)
{
    const char* cp_text = std::getenv(cp_name);
    if (cp_text == nullptr) {
        DUREDEZO_LOG(LOG_LV_TRACE, "%s=NULL", cp_name);
        return false;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "%s=%s", cp_name, cp_text);
    char* p_end = nullptr;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // make a good number look bad.
    errno = 0;
    const long long v_value = std::strtoll(cp_text, &p_end, 10);
    // "500" is accepted. An empty text, "12x", "0", "-3" and a number too large for long long are
    // refused, and the caller's value stays as it was.
    if (errno != 0 || p_end == cp_text || *p_end != '\0' || v_value <= 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, "%s is not a number above 0; it is not used.", cp_name);
        return false;
    }
    r_value = static_cast<uint64_t>(v_value);
    return true;
}

} // namespace

void DeleteForbiddenList::Register(const IFixedString& cr_path)
{
    // The key is built before the lock is taken, which keeps the mutex to the map work alone.
    // Entries are not counted: a path registered twice is released by one Unregister.
    const std::string v_key = keyOf(cr_path);
    std::lock_guard<std::mutex> v_lock(sv_forbidden_mutex);
    forbiddenMap()[v_key] = true;
}

void DeleteForbiddenList::Unregister(const IFixedString& cr_path)
{
    const std::string v_key = keyOf(cr_path);
    std::lock_guard<std::mutex> v_lock(sv_forbidden_mutex);
    forbiddenMap().erase(v_key);
}

bool DeleteForbiddenList::Clear()
{
    std::lock_guard<std::mutex> v_lock(sv_forbidden_mutex);
    // Looking and clearing happen under one lock, so the answer is true exactly when this call
    // dropped entries.
    const bool v_had = !forbiddenMap().empty();
    forbiddenMap().clear();
    return v_had;
}

bool DeleteForbiddenList::Contains(const IFixedString& cr_path)
{
    const std::string v_key = keyOf(cr_path);
    std::lock_guard<std::mutex> v_lock(sv_forbidden_mutex);
    // find is used because operator[] would add an entry for each path asked about, and Size and
    // Clear would then count it.
    const auto v_found = forbiddenMap().find(v_key);
    return v_found != forbiddenMap().end() && v_found->second;
}

size_t DeleteForbiddenList::Size()
{
    std::lock_guard<std::mutex> v_lock(sv_forbidden_mutex);
    return forbiddenMap().size();
}

// ---- paths ----

std::string NormalizePathText(const std::string& cr_text)
{
    // Runs of slashes become one and trailing ones go: "//mnt///sd/" becomes "/mnt/sd". A lone "/"
    // is kept by the size test below, an empty text stays empty, and "." or ".." are not resolved.
    std::string v_result;
    v_result.reserve(cr_text.size());
    for (char v_char : cr_text) {
        if (v_char == '/' && !v_result.empty() && v_result.back() == '/') {
            continue;
        }
        v_result.push_back(v_char);
    }
    while (v_result.size() > 1 && v_result.back() == '/') {
        v_result.pop_back();
    }
    return v_result;
}

bool IsPathUnderRoot(const std::string& cr_path, const std::string& cr_root)
{
    const std::string v_path = NormalizePathText(cr_path);
    const std::string v_root = NormalizePathText(cr_root);
    // An empty root is a prefix of every text and would otherwise match paths it has nothing to do
    // with.
    if (v_root.empty()) {
        return false;
    }
    // The root "/" needs its own rule. The general test below would look for a slash at index 1,
    // and "/mnt" has an "m" there.
    if (v_root == "/") {
        return !v_path.empty() && v_path[0] == '/';
    }
    // The prefix must end at a path boundary: with the root "/mnt/sd", "/mnt/sd/a" is inside but
    // "/mnt/sdcard" is not. Indexing is within bounds, since an equal prefix of a different size
    // means the path is longer than the root.
    return v_path.compare(0, v_root.size(), v_root) == 0 &&
           (v_path.size() == v_root.size() || v_path[v_root.size()] == '/');
}

// ---- the sender ----

FileServerCommDriver::FileServerCommDriver(IServerCommOwner* p_owner, const FixedString& cr_unique_key, bool v_h264,
                                           const FileSenderConfig& cr_config)
    : mp_owner(p_owner), mv_unique_key(cr_unique_key), mv_is_h264_mode(v_h264),
      mv_storage_data_path(NormalizePathText(cr_config.storage_data_path.GetString())),
      mv_ram_data_path(NormalizePathText(cr_config.ram_data_path.GetString())),
      mv_sd_root(NormalizePathText(cr_config.sd_root.GetString())), mv_timings(cr_config.timings),
      mv_text_event_records(cr_config.text_event_records)
{
    readLimits(cr_config);
    // The mode is decided here, from the storage data path, before any caller can ask:
    // every later answer is this one.
    mv_sd_card_state = IsPathUnderRoot(mv_storage_data_path, mv_sd_root) ? 1 : 0;
    DUREDEZO_LOG(LOG_LV_TRACE, "target path %s, SD root %s", mv_storage_data_path.c_str(), mv_sd_root.c_str());
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enqueue] FileServerCommDriver(NotifyFileSend) in FileServerCommDriver::FileServerCommDriver()");
    // One request is queued at construction, so the sender has a first turn waiting without any
    // caller having to notify it.
    NotifyFileSend();
}

void FileServerCommDriver::readLimits(const FileSenderConfig& cr_config)
{
    struct Spec {
        KindState& r_kind;
        uint64_t v_builtin;     // built-in number of recordings (or files)
        uint64_t v_factor;      // files per recording
        uint64_t v_min_default;
        const char* cp_max_env;
        const char* cp_min_env;
        const char* cp_label; // "MAX Files(<label>: ..." lines up the three lines
    };
    const Spec v_specs[] = {
        {mv_kinds[1], cr_config.ts_file_limit_cnt, 2, Limits::H264_MIN_FILES_DEFAULT, "VANTREL_H264_MAX",
         "VANTREL_H264_MIN", "h264) x 2 "},
        {mv_kinds[2], cr_config.jpg_snap_limit_cnt, 1, Limits::SNAP_MIN_FILES_DEFAULT, "VANTREL_SNAP_MAX",
         "VANTREL_SNAP_MIN", "Snap)     "},
        {mv_kinds[0], cr_config.jpg_event_limit_cnt, 2, Limits::EVENT_MIN_FILES_DEFAULT, "VANTREL_EVENT_MAX",
         "VANTREL_EVENT_MIN", "Event) x 2"},
    };
    for (const Spec& cr_spec : v_specs) {
        // Limits are kept in files, while the configuration and the environment count recordings.
        // With a factor of 2, a built-in 100 gives 200 files, and VANTREL_H264_MAX=50 replaces
        // that by 100. The default minimum is taken as it is, without the factor.
        uint64_t v_limit = cr_spec.v_factor * cr_spec.v_builtin;
        cr_spec.r_kind.v_max = v_limit; // an unset maximum is the built-in limit
        cr_spec.r_kind.v_min = cr_spec.v_min_default;
        uint64_t v_env = 0;
        if (readPositiveEnv(cr_spec.cp_max_env, v_env)) {
            v_limit = cr_spec.v_factor * v_env;
            cr_spec.r_kind.v_max = v_limit;
        }
        // v_env may still hold the maximum read above, but it is used only after a successful read
        // has replaced it.
        if (readPositiveEnv(cr_spec.cp_min_env, v_env)) {
            cr_spec.r_kind.v_min = cr_spec.v_factor * v_env;
        }
        // The working limit starts at the maximum, whether that came from the configuration or the
        // environment.
        cr_spec.r_kind.r_limit.store(v_limit);
        DUREDEZO_LOG(LOG_LV_TRACE, "MAX Files(%s: %llu (min %llu, max %llu)", cr_spec.cp_label,
                     static_cast<unsigned long long>(v_limit),
                 static_cast<unsigned long long>(cr_spec.r_kind.v_min),
                 static_cast<unsigned long long>(cr_spec.r_kind.v_max));
    }
    mv_upload_max_count = cr_config.upload_file_max_cnt;
    uint64_t v_upload = 0;
    if (readPositiveEnv("VANTREL_UPLOAD_FILES", v_upload)) {
        mv_upload_max_count = v_upload;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "MAX Files(Upload): %lu", static_cast<unsigned long>(mv_upload_max_count));
}

FileServerCommDriver::~FileServerCommDriver()
{
    StopThreadBase(); // the thread uses this object: wait for it whatever it takes
}

// Any number of notifications collapse into one waiting request. The test and the push share one
// lock, so two callers cannot both find the queue empty, and the semaphore is signalled only when
// a request was really added.
void FileServerCommDriver::NotifyFileSend()
{
    MutexLocker v_lock(mv_queue_mutex);
    if (mv_request_queue.empty()) {
        PushRequest(mv_request_queue, 0);
        mv_queue_semaphore.SetSignalOn();
        DUREDEZO_LOG(LOG_LV_TRACE, "Enqueue in NotifyFileSend. Num Quere: %d", static_cast<int>(mv_request_queue.size()));
    } else {
        DUREDEZO_LOG(LOG_LV_TRACE, "Skip Enqueue in NotifyFileSend. Num Quere: %d",
                     static_cast<int>(mv_request_queue.size()));
    }
}

void FileServerCommDriver::StopThread()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] FileServerCommDriver::StopThread()");
    RequestStop();
    // A running turn ends after its current send, which waits at most the
    // acknowledgement time-out.
    const int64_t v_bound_ms = static_cast<int64_t>(mv_timings.ack_timeout_sec) * 1000 + 1000;
    // With an acknowledgement time-out of 30 seconds the wait is at most 31,000 ms. Running out of
    // time does not free the thread from this object: it must stay alive until the destructor's
    // unlimited wait is over.
    if (!WaitThreadEndFor(v_bound_ms)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "The file sender did not stop within %lld ms; its thread ends on its own.",
                     static_cast<long long>(v_bound_ms));
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] FileServerCommDriver::StopThread()");
}

// The requests are plain numbers that own nothing, so there is nothing to release for those left
// in the queue.
void FileServerCommDriver::onClearLeavingRequests(std::list<int>& /*r_queue*/) {}

void FileServerCommDriver::initFileCounts()
{
    // On the SD card the counters are set to 0 and the directories are not walked.
    if (isDirectoryOnSDCard(FixedString(mv_storage_data_path.c_str()))) {
        mv_event_file_count.store(0);
        mv_h264_file_count.store(0);
        mv_snap_file_count.store(0);
        return;
    }
    struct Kind {
        std::atomic<int32_t>& r_count;
        const char* cp_kind;
        const char* cp_name;
    };
    // Each row holds a reference to its counter, so the loop below writes straight into the
    // members.
    const Kind v_kinds[] = {{mv_event_file_count, KIND_PATH_EVENT, "Event"},
                            {mv_h264_file_count, KIND_PATH_MOVIE, "H264"},
                            {mv_snap_file_count, KIND_PATH_SNAP, "Snap"}};
    for (const Kind& cr_kind : v_kinds) {
        // No separator is added, and the constructor has stripped trailing slashes from the
        // storage path, so the kind text has to bring its own leading slash.
        const std::string v_dir = mv_storage_data_path + cr_kind.cp_kind;
        cr_kind.r_count.store(DirPath(FixedString(v_dir.c_str())).CountFiles());
        DUREDEZO_LOG(LOG_LV_TRACE, " %d files in %s Dir: %s", cr_kind.r_count.load(), cr_kind.cp_name, v_dir.c_str());
    }
}

} // namespace DURedEzo_RazirOvEVud
