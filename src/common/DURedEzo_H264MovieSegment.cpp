// DURedEzo_H264MovieSegment.cpp
// One playlist line: an entry's duration, or a finished segment moved into the live movie
// directory with its side file.
#include "DURedEzo_H264Movie.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DURedEzo_FileQuickWrite.h"
#include "DURedEzo_H264Playlist.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// Playlist durations are compared in microseconds, while the freeze limit is kept in whole
// seconds.
constexpr uint64_t MICROSECONDS_PER_SECOND = 1000000;

// T seconds in microseconds, saturated.
uint64_t timeoutMicroseconds(uint64_t v_timeout_sec)
{
    // 5 gives 5000000. Above 18446744073709 seconds the product would wrap to a small limit and
    // ordinary segments would count as too long, so the largest value is returned instead.
    return v_timeout_sec > UINT64_MAX / MICROSECONDS_PER_SECOND ? UINT64_MAX : v_timeout_sec * MICROSECONDS_PER_SECOND;
}

// Deletes a file of ours; a failure is logged.
void deleteLogged(const FilePath& cr_file)
{
    if (cr_file.Delete() < 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Deleting a TS file has failed. (%s)", cr_file.ToString(true).GetString());
    }
}

} // namespace

// Names the movie after mp_next_movie_start, for example "20240305_070809_012.ts", inside the RAM
// directory of the movie directory manager. The result follows the value that time has at the
// moment of the call.
FilePath H264Movie::getMovieFilePath()
{
    const std::string v_name = getMovieTimeText(*mp_next_movie_start, ".ts");
    return mp_movie_dir->GetRamDirPath() + FilePath(("./" + v_name).c_str());
}

// Reads the duration of an entry and keeps count of overlong ones in a row. A line that cannot be
// parsed changes neither r_duration_us nor the counter.
void H264Movie::handleEntryLine(uint64_t& r_duration_us, const std::string& cr_line, size_t v_tag_pos)
{
    uint64_t v_micro = 0;
    if (!ParseExtinfMicroseconds(cr_line, v_tag_pos, v_micro)) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Movie Length expression. (%s)", cr_line.c_str());
        return;
    }
    r_duration_us = v_micro;
    MutexLocker v_lock(mv_status_mutex);
    // The limit itself is still accepted: with 5 seconds, 5000000 passes and 5000001 is counted.
    // The next entry within the limit resets the counter.
    if (timeoutMicroseconds(mv_timeout_sec) < v_micro) {
        ++mv_invalid_ts_length_count;
        DUREDEZO_LOG(LOG_LV_WARNG, " The Movie Length(%llu usec) is too long. Long movie generated %d times.",
                     static_cast<unsigned long long>(v_micro), mv_invalid_ts_length_count);
    } else if (mv_invalid_ts_length_count > 0) {
        DUREDEZO_LOG(LOG_LV_WARNG, " Clear the counter of long movie generated.");
        mv_invalid_ts_length_count = 0;
    }
}

// Handles one line at a time, with r_duration_us carrying state between calls: the tag line stores
// the duration and the file line after it uses it. Lines must therefore arrive in playlist order
// with the same variable.
H264Movie::LineOutcome H264Movie::procPlaylistContents(uint64_t& r_duration_us, const std::string& cr_line)
{
    if (cr_line.empty() || cr_line[0] == '\n') {
        return LineOutcome::None;
    }
    const size_t v_tag_pos = cr_line.find(EXTINF_TAG);
    if (v_tag_pos != std::string::npos) {
        handleEntryLine(r_duration_us, cr_line, v_tag_pos);
        return LineOutcome::None;
    }
    // An empty prefix would be found in every line, so it is excluded before the search.
    if (mv_ts_prefix.empty() || cr_line.find(mv_ts_prefix) == std::string::npos) {
        return LineOutcome::None;
    }
    if (cr_line.find(".ts") == std::string::npos) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[H264Movie::procPlaylistContents] Invalid TS File Name. (%s)", cr_line.c_str());
        return LineOutcome::None;
    }
    FilePath v_source;
    // The path is combined first, because Exists needs the v_source that this call fills in.
    if (!mp_work_dir->CombineConfined(FixedString(cr_line.c_str(), static_cast<uint32_t>(cr_line.size())), v_source) ||
        !v_source.Exists()) {
        return LineOutcome::None; // moved or deleted in an earlier pass and still listed
    }
    // Must come before getMovieFilePath is evaluated for the move, so that the destination is
    // built from the start time as it stands after naming.
    nameSegment(v_source, cr_line, r_duration_us);
    return moveSegment(v_source, getMovieFilePath(), r_duration_us);
}

// Moves a segment and writes its side file as one pair under the directory lock. Moved means both
// files are in place, Consumed means the segment was given up after a failed rename or side file,
// and None means it was discarded as too long.
H264Movie::LineOutcome H264Movie::moveSegment(const FilePath& cr_source, const FilePath& cr_destination,
                                              uint64_t v_duration_us)
{
    const FixedString v_source_text = cr_source.ToString(true);
    const FixedString v_destination_text = cr_destination.ToString(true);
    DUREDEZO_LOG(LOG_LV_DEBUG, " Move TS File (%s -> %s)", v_source_text.GetString(), v_destination_text.GetString());
    DirPathMng& r_mng = *mp_movie_dir;
    DirPathMngLock v_lock(r_mng, "H264Movie::procPlaylistContents", 1);
    if (timeoutMicroseconds(mv_timeout_sec) < v_duration_us) {
        DUREDEZO_LOG(LOG_LV_WARNG, " Delete TS file. (%s) because too long (%llu usec)", v_source_text.GetString(),
                     static_cast<unsigned long long>(v_duration_us));
        deleteLogged(cr_source);
        return LineOutcome::None;
    }
    // A name still set here belongs to an earlier pair. It is offered to the file sender now,
    // since the steps below replace both names.
    if (!r_mng.mv_pending_data_file.IsEmpty()) {
        backupRemainedPair(r_mng);
    }
    if (std::rename(v_source_text.GetString(), v_destination_text.GetString()) != 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Moving a TS file has failed; it is deleted. (%s -> %s) (errno: %d)",
                     v_source_text.GetString(), v_destination_text.GetString(), errno);
        deleteLogged(cr_source);
        return LineOutcome::Consumed;
    }
    r_mng.mv_pending_data_file = v_destination_text;
    // The side file differs from its movie only in the extension, so "x.ts" is paired with
    // "x.dts".
    const FilePath v_side_file = cr_destination.ChangeExtension("dts");
    if (!writeSideFile(v_side_file, v_duration_us)) {
        // A movie without its side file is not left behind as a half pair, and both pending names
        // are cleared with it.
        if (cr_destination.Delete() < 0) {
            DUREDEZO_LOG(LOG_LV_ERROR,
                         " Deleting the Data File (cause of the corresponding Data File could not write) has failed. "
                         "%s ",
                         v_destination_text.GetString());
        }
        r_mng.mv_pending_data_file = FixedString();
        r_mng.mv_pending_side_file = FixedString();
        return LineOutcome::Consumed;
    }
    r_mng.mv_pending_side_file = v_side_file.ToString(true);
    return LineOutcome::Moved;
}

// Hands the pending pair to the file sender, movie first; if that fails, the side file is not
// tried. The names are cleared only after both succeed, and each early return leaves them set.
// moveSegment calls this with the directory lock held.
void H264Movie::backupRemainedPair(DirPathMng& r_mng)
{
    DUREDEZO_LOG(LOG_LV_WARNG, " Move remained files to Storage.");
    std::shared_ptr<IFileServerCommDriver> p_uploader = mp_host->GetDataUploader();
    if (!p_uploader) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Data Uploader does not exist.");
        return;
    }
    try {
        p_uploader->DeleteOldFilesIfNeeded(FixedString(KIND_PATH_MOVIE), 2);
        if (!p_uploader->BackupDataFile(FilePath(r_mng.mv_pending_data_file)) ||
            !p_uploader->BackupDataFile(FilePath(r_mng.mv_pending_side_file))) {
            DUREDEZO_LOG(LOG_LV_WARNG, " Live data was deleted by other thread.");
            return;
        }
    } catch (const PathException&) {
        DUREDEZO_LOG(LOG_LV_WARNG, " Live data was deleted by other thread.");
        return;
    }
    r_mng.mv_pending_data_file = FixedString();
    r_mng.mv_pending_side_file = FixedString();
}

// Encodes the run's settings with the duration in whole milliseconds, rounded down: 1999999
// microseconds become 1999. A write failure is logged and returned as false, which makes
// moveSegment withdraw the movie; other exception types pass through to the caller.
bool H264Movie::writeSideFile(const FilePath& cr_side_file, uint64_t v_duration_us)
{
    const MovieSideFileBytes v_bytes = EncodeMovieSideFile(*mp_movie_setting_to_send, v_duration_us / 1000);
    try {
        // Whole or not at all: the side file appears under its name only with all its bytes,
        // so neither the sender nor a start after a kill ever finds it empty or cut short.
        WriteWholeDataWithoutSync(cr_side_file, v_bytes.data(), static_cast<uint32_t>(v_bytes.size()));
        return true;
    } catch (const PathExceptionWriteFile& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Creating the corresponding Data File has failed. %s (%s)",
                     cr_side_file.ToString(true).GetString(), cr_e.what());
    }
    return false;
}

} // namespace DURedEzo_RazirOvEVud
