// DURedEzo_EventScenarioWatcher.cpp
// MainEventThread::FixedPathFileRecvMng: the thread that watches the scenario file's path,
// takes a file that has stopped changing away from the path, reads it into the scenario
// table, and deletes it (or sets a bad one aside).
#include "DURedEzo_EventScenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "DURedEzo_FaultReport.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Time.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Closes the descriptor on every way out.
class FdCloser
{
public:
    explicit FdCloser(int v_fd) : mv_fd(v_fd) {}
    ~FdCloser()
    {
        if (mv_fd >= 0) {
            ::close(mv_fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int mv_fd;
};

std::string errnoText(const char* cp_what)
{
    return std::string(cp_what) + " (" + std::strerror(errno) + ")";
}

} // namespace

MainEventThread::FixedPathFileRecvMng::FixedPathFileRecvMng(const FilePath& cr_path, int64_t v_look_ms,
                                                             std::function<void(WatchStep)> p_step)
    : mv_path(cr_path),
      mv_path_text(cr_path.ToString(false).GetString()),
      mv_taken_text(mv_path_text + TAKEN_SUFFIX),
      mv_look_ms(v_look_ms),
      mp_step(std::move(p_step))
{
    if (!StartThread(true)) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::FixedPathFileRecvMng] The scenario file watcher could not be started.");
    }
}

MainEventThread::FixedPathFileRecvMng::~FixedPathFileRecvMng()
{
    // The table and the path die before the base's destructor runs: end the thread first.
    StopThreadBase();
}

std::optional<int32_t> MainEventThread::FixedPathFileRecvMng::LookupScenario(int32_t v_scenario) const
{
    MutexLocker v_lock(mv_table_mutex);
    const auto v_found = mv_table.find(v_scenario);
    if (v_found == mv_table.end()) {
        return std::nullopt;
    }
    return v_found->second;
}

EventScenarioTable MainEventThread::FixedPathFileRecvMng::CopyTable() const
{
    MutexLocker v_lock(mv_table_mutex);
    return mv_table;
}

void MainEventThread::FixedPathFileRecvMng::SetTable(EventScenarioTable v_table)
{
    {
        MutexLocker v_lock(mv_table_mutex);
        mv_table.swap(v_table);
    }
    // v_table (the old table) is freed here, outside the lock.
}

void MainEventThread::FixedPathFileRecvMng::threadProc()
{
    DUREDEZO_LOG(LOG_LV_TRACE, "[Enter] MainEventThread::FixedPathFileRecvMng::threadProc()");
    bool v_first = true;
    while (!IsStopRequested()) {
        try {
            if (std::exchange(v_first, false)) {
                judgeLeftover();
            }
            lookOnce();
        } catch (const std::exception& cr_e) {
            // One failed look never ends the watching.
            DUREDEZO_REPORT_EXCEPTION("MainEventThread::FixedPathFileRecvMng::threadProc", cr_e);
        }
        waitNextLook();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "[Exit ] MainEventThread::FixedPathFileRecvMng::threadProc()");
}

void MainEventThread::FixedPathFileRecvMng::waitNextLook()
{
    // Ends early at a stop (which sets the queue semaphore).
    const int64_t v_deadline = MonotonicMilliSeconds() + mv_look_ms;
    for (;;) {
        const int64_t v_left = v_deadline - MonotonicMilliSeconds();
        if (v_left <= 0 || IsStopRequested()) {
            return;
        }
        mv_queue_semaphore.WaitSignalFor(v_left);
    }
}

void MainEventThread::FixedPathFileRecvMng::lookOnce()
{
    struct stat v_stat {};
    // lstat: a link is looked at as a link; nothing at the path is followed.
    if (mv_path_text.empty() || ::lstat(mv_path_text.c_str(), &v_stat) != 0) {
        mv_last_look.reset();
        return;
    }
    const FileStamp v_stamp = stampOf(v_stat);
    if (mv_bad_stamp && *mv_bad_stamp == v_stamp) {
        return; // judged bad and still there unchanged: it is not read again
    }
    if (!mv_last_look || *mv_last_look != v_stamp) {
        mv_last_look = v_stamp; // new or still changing: judged at the next look
        DUREDEZO_LOG(LOG_LV_TRACE, "[MainEventThread::FixedPathFileRecvMng] Found %s (%llu bytes); read at the next look "
                     "if unchanged.", mv_path_text.c_str(), static_cast<unsigned long long>(v_stamp.mv_size));
        return;
    }
    mv_last_look.reset();
    updateTable(v_stamp);
}

void MainEventThread::FixedPathFileRecvMng::judgeLeftover()
{
    struct stat v_stat {};
    if (mv_path_text.empty() || ::lstat(mv_taken_text.c_str(), &v_stat) != 0 || !S_ISREG(v_stat.st_mode)) {
        return; // nothing left, or nothing to read: the next take replaces it
    }
    DUREDEZO_LOG(LOG_LV_INFO, "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s was taken as %s but "
                 "not finished before the last stop; it is read now.", mv_path_text.c_str(), mv_taken_text.c_str());
    judge(Held{}, stampOf(v_stat));
}

void MainEventThread::FixedPathFileRecvMng::updateTable(const FileStamp& cr_look)
{
    if (mp_step) {
        mp_step(WatchStep::Opening);
    }
    // Taken away from the path before it is opened: from here on the host may put its next
    // file at the path, and what is deleted or set aside is the file that was read.
    Held v_held;
    if (::rename(mv_path_text.c_str(), mv_taken_text.c_str()) != 0) {
        const int v_errno = errno;
        v_held.mv_stuck = errnoText("rename");
        if (v_errno == ENOENT) {
            DUREDEZO_LOG(LOG_LV_ERROR, "Failed to read file: %s, err: %s", mv_path_text.c_str(), v_held.mv_stuck.c_str());
            return; // gone since the look
        }
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s could not be moved "
                     "to %s (%s); it is read where it is and left there.", mv_path_text.c_str(), mv_taken_text.c_str(),
                     v_held.mv_stuck.c_str());
    }
    judge(v_held, cr_look);
}

void MainEventThread::FixedPathFileRecvMng::judge(const Held& cr_held, const FileStamp& cr_look)
{
    std::vector<uint8_t> v_text;
    FileStamp v_read = cr_look; // what was opened, once it is opened
    ReadResult v_result = ReadResult::Read;
    try {
        v_result = readFile(heldAt(cr_held), v_text, v_read);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Failed to read file: %s, err: %s", mv_path_text.c_str(), cr_e.what());
        setAside(cr_held, v_read, "unreadable");
        return;
    }
    if (mp_step) {
        mp_step(WatchStep::Read);
    }
    // Replaced or changed between the look and the opening: judged anew from the next look
    // on, unless the host has put yet another file at the path; then it is judged as it is.
    if (v_result != ReadResult::NotRegular && v_read != cr_look && putBack(cr_held)) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s changed while "
                     "it was read; it is read again at the next look.", mv_path_text.c_str());
        return;
    }
    if (v_result != ReadResult::Read) {
        setAside(cr_held, v_read, v_result == ReadResult::NotRegular ? "not a regular file" : "larger than 1 MiB");
        return;
    }
    EventScenarioTable v_table;
    try {
        v_table = ParseEventScenarioTable(v_text); // outside the table lock
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s is malformed. (%s)",
                     mv_path_text.c_str(), cr_e.what());
        setAside(cr_held, v_read, "malformed");
        return;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Event Scenario] ---");
    for (const auto& cr_entry : v_table) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Event Scenario] Scenario No.: %d => Alarm Kind: '%s'", static_cast<int>(cr_entry.first),
                     EventScenarioKindName(cr_entry.second));
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "--- [Event Scenario]");
    SetTable(std::move(v_table));
    deleteRead(cr_held, v_read);
}

MainEventThread::FixedPathFileRecvMng::FileStamp MainEventThread::FixedPathFileRecvMng::stampOf(const struct stat& cr_stat)
{
    FileStamp v_stamp;
    v_stamp.mv_size = static_cast<uint64_t>(cr_stat.st_size);
    v_stamp.mv_mtime_ns = static_cast<int64_t>(cr_stat.st_mtim.tv_sec) * 1000000000LL + cr_stat.st_mtim.tv_nsec;
    v_stamp.mv_inode = static_cast<uint64_t>(cr_stat.st_ino);
    v_stamp.mv_device = static_cast<uint64_t>(cr_stat.st_dev);
    v_stamp.mv_regular = S_ISREG(cr_stat.st_mode);
    return v_stamp;
}

MainEventThread::FixedPathFileRecvMng::ReadResult
MainEventThread::FixedPathFileRecvMng::readFile(const std::string& cr_name, std::vector<uint8_t>& r_text,
                                                FileStamp& r_read) const
{
    // Without blocking: a FIFO or a device put there opens at once instead of waiting for a
    // writer. Without following a link. What the descriptor is decides, not what the path
    // showed at the look.
    const int v_fd = ::open(cr_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (v_fd < 0) {
        if (errno == ELOOP) {
            return ReadResult::NotRegular; // a symbolic link
        }
        throw std::runtime_error(errnoText("open"));
    }
    FdCloser v_closer(v_fd);
    struct stat v_stat {};
    if (::fstat(v_fd, &v_stat) != 0) {
        throw std::runtime_error(errnoText("fstat"));
    }
    r_read = stampOf(v_stat);
    if (!r_read.mv_regular) {
        return ReadResult::NotRegular;
    }
    if (r_read.mv_size > Limits::SCENARIO_FILE_MAX_BYTES) {
        return ReadResult::TooLarge;
    }
    // One byte beyond the limit tells a file that grew past it.
    const size_t v_most = static_cast<size_t>(Limits::SCENARIO_FILE_MAX_BYTES) + 1;
    r_text.assign(std::min(v_most, static_cast<size_t>(v_stat.st_size) + 1), 0);
    size_t v_have = 0;
    while (v_have < r_text.size()) {
        const ssize_t v_got = ::read(v_fd, r_text.data() + v_have, r_text.size() - v_have);
        if (v_got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(errnoText("read"));
        }
        if (v_got == 0) {
            break;
        }
        v_have += static_cast<size_t>(v_got);
        if (v_have == r_text.size() && v_have < v_most) {
            r_text.resize(std::min(v_most, r_text.size() * 2)); // grown since the fstat
        }
    }
    r_text.resize(v_have);
    return v_have > Limits::SCENARIO_FILE_MAX_BYTES ? ReadResult::TooLarge : ReadResult::Read;
}

const std::string& MainEventThread::FixedPathFileRecvMng::heldAt(const Held& cr_held) const
{
    return cr_held.Taken() ? mv_taken_text : mv_path_text;
}

bool MainEventThread::FixedPathFileRecvMng::putBack(const Held& cr_held) const
{
    // Never over a file that the host has put at the path since the take.
    return !cr_held.Taken() ||
           ::renameat2(AT_FDCWD, mv_taken_text.c_str(), AT_FDCWD, mv_path_text.c_str(), RENAME_NOREPLACE) == 0;
}

void MainEventThread::FixedPathFileRecvMng::deleteRead(const Held& cr_held, const FileStamp& cr_read)
{
    if (cr_held.Taken() && ::unlink(mv_taken_text.c_str()) == 0) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_ERROR, "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s could not be deleted.",
                 mv_path_text.c_str());
    if (!cr_held.Taken()) {
        mv_bad_stamp = cr_read; // read once; not again until it changes
    }
}

void MainEventThread::FixedPathFileRecvMng::setAside(const Held& cr_held, const FileStamp& cr_stamp, const char* cp_reason)
{
    const std::string v_aside = mv_path_text + ".bad";
    std::string v_failure = cr_held.mv_stuck; // a file that could not be taken is not moved at all
    if (cr_held.Taken()) {
        std::error_code v_error;
        std::filesystem::rename(mv_taken_text, v_aside, v_error);
        if (!v_error) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                         "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s is not used (%s); it is kept as "
                         "%s. The scenario table stays as it was.",
                         mv_path_text.c_str(), cp_reason, v_aside.c_str());
            mv_bad_stamp.reset();
            return;
        }
        v_failure = v_error.message();
        putBack(cr_held); // where the host put it, and not read again while unchanged
    }
    DUREDEZO_LOG(LOG_LV_ERROR,
                 "[MainEventThread::FixedPathFileRecvMng] The event scenario file %s is not used (%s); setting it aside "
                 "has failed (%s). The scenario table stays as it was.",
                 mv_path_text.c_str(), cp_reason, v_failure.c_str());
    mv_bad_stamp = cr_stamp;
}

} // namespace DURedEzo_RazirOvEVud
