// DURedEzo_EventScenario.h
// The event scenario table of an Axis camera (scenario number -> alarm kind: 1 stay in an
// area, 2 break into an area, 3 line crossing) and its watcher
// MainEventThread::FixedPathFileRecvMng, which reads the table from a JSON file that the
// host places at a fixed path and then deletes the file.
//
// The watcher looks at the path twice a second, without following a link. A file is
// judged only once its size, modification time and inode have stayed the same from one
// look to the next (the host may still be writing it). Then it is taken away from the path
// by a rename to the watcher's own name (the path + ".reading"), and all that follows works
// on that name: the host may put its next file at the path at any time, and that file is
// read at a later look, never deleted or set aside for the one before. The taken file is
// opened without blocking and without following a link and judged by what was opened. A
// good file replaces the whole table and is deleted; a bad one (not a regular file,
// unreadable, malformed, an id outside the int range, over 1 MiB) is logged and renamed
// aside with the suffix ".bad", and the table stays as it was. A file that changed between
// the look and the take goes back to the path (unless the host has put another there) and
// is judged anew. A file that cannot be taken is read where it is, neither moved nor
// deleted, and not read again while it stays unchanged. The path is empty from the take on; the own name is gone once the table is in
// force or the file is set aside. A file left under the own name by a stop in the middle
// is read when the watcher starts. The watcher's thread never ends on a bad file.
//
// Locks: the table mutex guards the table only; a new table is parsed outside it and
// swapped in, so a lookup sees the old table or the new one, never a half-built one.
// Nothing else is locked inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_Exception.h"
#include "DURedEzo_FilePath.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Mutex.h"
#include "DURedEzo_Thread.h"

namespace DURedEzo_RazirOvEVud {

// Scenario number -> alarm kind.
using EventScenarioTable = std::map<int32_t, int32_t>;

constexpr int32_t EVENT_SCENARIO_REMAIN = 1;     // "Remain in area"
constexpr int32_t EVENT_SCENARIO_BREAK_IN = 2;   // "Break into area"
constexpr int32_t EVENT_SCENARIO_LINE_CROSS = 3; // "Line Cross"

class EventScenarioException : public Exception<256>
{
public:
    explicit EventScenarioException(const char* cp_text) { FormatMessage("Event Scenario (%s)", cp_text); }
};

/// The table of a scenario file's text. Throws on a structural error (JSONIndexException for
/// a missing member, std::bad_cast for a wrong JSON type, AssertFailedException for text
/// that is not JSON, EventScenarioException for an id outside the int range). Thread: any.
EventScenarioTable ParseEventScenarioTable(const std::vector<uint8_t>& cr_text);

/// The name of an alarm kind in the table dump ("Remain in area", ...; "" for another).
const char* EventScenarioKindName(int32_t v_kind);

class MainEventThread::FixedPathFileRecvMng : public ResidentThreadBase<int>
{
public:
    /// The points of a file's judging where the test seam is called.
    enum class WatchStep {
        Opening, // a look found a file that has stopped changing; it is taken and opened next
        Read,    // the file has been read; it is parsed, then deleted or set aside
    };

    /// Added to the path for the watcher's own name of a file it has taken from the path.
    static constexpr const char* TAKEN_SUFFIX = ".reading";

    /// Stores the path and starts the watching thread. v_look_ms: the time between two
    /// looks at the path (tests shorten it). p_step: test seam, called on the watcher's
    /// thread at each WatchStep (a test puts another file at the path there).
    explicit FixedPathFileRecvMng(const FilePath& cr_path, int64_t v_look_ms = Limits::SCENARIO_FILE_LOOK_MS,
                                  std::function<void(WatchStep)> p_step = nullptr);
    /// Stops the thread (it ends within one look, or after the file it reads) and waits.
    ~FixedPathFileRecvMng() override;
    FixedPathFileRecvMng(const FixedPathFileRecvMng&) = delete;
    FixedPathFileRecvMng& operator=(const FixedPathFileRecvMng&) = delete;

    /// The alarm kind of a scenario, or none. Thread: any.
    std::optional<int32_t> LookupScenario(int32_t v_scenario) const;
    /// A copy of the table. Thread: any.
    EventScenarioTable CopyTable() const;
    /// Replaces the whole table (the watcher does it with each good file). Thread: any.
    void SetTable(EventScenarioTable v_table);

protected:
    void threadProc() override;

private:
    // What one look saw of the file.
    struct FileStamp {
        uint64_t mv_size = 0;
        int64_t mv_mtime_ns = 0;
        uint64_t mv_inode = 0;
        uint64_t mv_device = 0;
        bool mv_regular = false;
        bool operator==(const FileStamp& cr_other) const
        {
            return mv_size == cr_other.mv_size && mv_mtime_ns == cr_other.mv_mtime_ns &&
                   mv_inode == cr_other.mv_inode && mv_device == cr_other.mv_device &&
                   mv_regular == cr_other.mv_regular;
        }
        bool operator!=(const FileStamp& cr_other) const { return !(*this == cr_other); }
    };

    // Where the file being judged is. Taken: under the watcher's own name. Not taken (the
    // rename failed; mv_stuck says why): at the path, where it is neither moved nor deleted.
    struct Held {
        std::string mv_stuck;
        bool Taken() const { return mv_stuck.empty(); }
    };

    // What the opening found.
    enum class ReadResult {
        Read,       // a regular file within the limit, read whole
        NotRegular, // a link (not followed), a FIFO, a directory, a device: not read
        TooLarge,   // over the limit: not read further
    };

    static FileStamp stampOf(const struct stat& cr_stat);
    void lookOnce();
    // A regular file under the own name at the start (left by a stop in the middle) is judged.
    void judgeLeftover();
    // Takes the file that the look found settled (cr_look) from the path and judges it.
    void updateTable(const FileStamp& cr_look);
    // Reads, parses and applies the held file, then deletes it or sets it aside.
    void judge(const Held& cr_held, const FileStamp& cr_look);
    // Opens cr_name without blocking and without following a link, stamps what was opened
    // into r_read and reads a regular file into r_text (at most one byte beyond the
    // limit); throws with the failure.
    ReadResult readFile(const std::string& cr_name, std::vector<uint8_t>& r_text, FileStamp& r_read) const;
    const std::string& heldAt(const Held& cr_held) const;
    // Puts a taken file back at the path unless something is there; true when it is at the
    // path now.
    bool putBack(const Held& cr_held) const;
    void deleteRead(const Held& cr_held, const FileStamp& cr_read);
    void setAside(const Held& cr_held, const FileStamp& cr_stamp, const char* cp_reason);
    void waitNextLook();

    const FilePath mv_path;
    const std::string mv_path_text;
    const std::string mv_taken_text; // the own name: mv_path_text + TAKEN_SUFFIX
    const int64_t mv_look_ms;
    const std::function<void(WatchStep)> mp_step; // test seam; called on the watcher thread
    mutable Mutex mv_table_mutex; // guards mv_table
    EventScenarioTable mv_table;
    // Watcher thread only:
    std::optional<FileStamp> mv_last_look;  // the file as the previous look saw it
    std::optional<FileStamp> mv_bad_stamp;  // a bad file that could not be set aside
};

} // namespace DURedEzo_RazirOvEVud
