// DURedEzo_CloudCommDriverSend.cpp
// FileServerCommDriver::sendFile: one data file as one file message (36-byte header, the
// kind part made from its side file, the file bytes), sent over the control channel and
// acknowledged; a file that fails its checks is deleted with its side file.
#include "DURedEzo_CloudCommDriver.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriver.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// A segment is whole packets of this size: 376 bytes (two packets) pass the size check in
// buildAndSend, 377 make a bad file.
constexpr uint32_t TS_PACKET_BYTES = 188;
constexpr size_t SEGMENT_SIDE_BYTES = 32;    // the ".dts" file
constexpr size_t ALARM_HEAD_BYTES = 20;      // record bytes sent in both forms
constexpr size_t ALARM_TEXT_OFFSET = 28;     // the long form's text
// The whole byte is compared, not a bit in it, so a record with 0x81 in byte 15 is sent in the
// short form.
constexpr uint8_t ALARM_LONG_FORM = 0x80;    // record byte 15
constexpr uint16_t SNAPSHOT_KIND_PART = 22;  // zero bytes after the length

// The extension is compared without its dot and with case, so "ts" matches and "TS" does not. The
// lengths are compared first, which keeps memcmp inside both texts.
bool extensionIs(const FilePath& cr_file, const char* cp_extension)
{
    const StringAdaptor v_extension = cr_file.Extension();
    return v_extension.GetLength() == std::strlen(cp_extension) &&
           std::memcmp(v_extension.GetString(), cp_extension, v_extension.GetLength()) == 0;
}

// Puts the value together byte by byte, so the result depends neither on the byte order of the
// host nor on the alignment of cp_bytes. The bytes 01 02 00 00 give 0x0201, which is 513. The
// caller must have checked that four bytes are there.
uint32_t readLE32(const uint8_t* cp_bytes)
{
    return static_cast<uint32_t>(cp_bytes[0]) | static_cast<uint32_t>(cp_bytes[1]) << 8 |
           static_cast<uint32_t>(cp_bytes[2]) << 16 | static_cast<uint32_t>(cp_bytes[3]) << 24;
}

uint64_t readLE64(const uint8_t* cp_bytes)
{
    return static_cast<uint64_t>(readLE32(cp_bytes)) | static_cast<uint64_t>(readLE32(cp_bytes + 4)) << 32;
}

// High word first. Side files hold their numbers low byte first and the message carries them high
// byte first, so a number from a side file goes through readLE32 or readLE64 and then through an
// append function, never as raw bytes.
void appendBE64(std::vector<uint8_t>& r_buffer, uint64_t v_value)
{
    AppendBE32(r_buffer, static_cast<uint32_t>(v_value >> 32));
    AppendBE32(r_buffer, static_cast<uint32_t>(v_value));
}

// A bad file: its text names the failed check.
[[noreturn]] void badFile(const char* cp_text)
{
    // sendFile catches this type apart from the others and deletes the file with its side file. A
    // check that may fail for a passing reason must therefore not end here.
    throw PathExceptionReadFile(cp_text);
}

std::vector<uint8_t> readWhole(const FilePath& cr_file)
{
    std::vector<uint8_t> v_bytes;
    cr_file.ReadWholeData(v_bytes);
    return v_bytes;
}

} // namespace

// The casts keep the low 8 bits of each part, so 0x0102 is appended as 01 02. The 32-bit and
// 64-bit forms are built on this one and take their byte order from it.
void AppendBE16(std::vector<uint8_t>& r_buffer, uint16_t v_value)
{
    r_buffer.push_back(static_cast<uint8_t>(v_value >> 8));
    r_buffer.push_back(static_cast<uint8_t>(v_value));
}

void AppendBE32(std::vector<uint8_t>& r_buffer, uint32_t v_value)
{
    AppendBE16(r_buffer, static_cast<uint16_t>(v_value >> 16));
    AppendBE16(r_buffer, static_cast<uint16_t>(v_value));
}

// Appends prefix, two digits and suffix for each byte from cp_first up to, but not including,
// cp_last. The bytes 0A FF with the suffix " " give "0a ff ", with the last suffix left in place.
// No zero byte is added, so a caller that prints the result as text must end it itself.
void AppendHexText(std::vector<char>& r_out, const uint8_t* cp_first, const uint8_t* cp_last, bool v_upper,
                   const FixedString& cr_prefix, const FixedString& cr_suffix)
{
    const char* cp_digits = v_upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (const uint8_t* cp_byte = cp_first; cp_byte != cp_last; ++cp_byte) {
        r_out.insert(r_out.end(), cr_prefix.GetString(), cr_prefix.GetString() + cr_prefix.GetLength());
        r_out.push_back(cp_digits[*cp_byte >> 4]);
        r_out.push_back(cp_digits[*cp_byte & 0x0F]);
        r_out.insert(r_out.end(), cr_suffix.GetString(), cr_suffix.GetString() + cr_suffix.GetLength());
    }
}

// Appends 2 + 2 + 16 + 8 + 8 = 36 bytes. The fields have no tags, so their place in the message is
// all that tells them apart, and their order and widths must stay as they are.
void FileServerCommDriver::appendHeader(uint16_t v_kind, uint64_t v_capture_ms)
{
    AppendBE16(mv_payload_buf, 1);
    AppendBE16(mv_payload_buf, v_kind);
    std::vector<uint8_t> v_binary_data_work(mv_unique_key.GetString(),
                                            mv_unique_key.GetString() + mv_unique_key.GetLength());
    // Checked before the resize, which pads a short key with zeros at its end but would also cut a
    // longer one without notice. A key of 10 bytes gets 6 zeros.
    DUREDEZO_ASSERT(v_binary_data_work.size() <= 16U);
    v_binary_data_work.resize(16, 0);
    mv_payload_buf.insert(mv_payload_buf.end(), v_binary_data_work.begin(), v_binary_data_work.end());
    // The time of sending comes first and the capture time second, both in milliseconds since the
    // epoch. For a stored file the two can lie far apart.
    appendBE64(mv_payload_buf, static_cast<uint64_t>(SystemTime().ToEpochMilliSeconds()));
    appendBE64(mv_payload_buf, v_capture_ms);
}

// Turns the 32 bytes of the side file into 24 bytes of message: 4 + 8 + 4 + 4 + 4. The exact size
// is checked first because the reads below use fixed offsets without a check of their own.
void FileServerCommDriver::appendSegmentPart(const FilePath& cr_side)
{
    const std::vector<uint8_t> v_side = readWhole(cr_side);
    if (v_side.size() != SEGMENT_SIDE_BYTES) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Data Size. ('%s', Expected Size: %lu bytes, Real Size: %lu bytes)",
                     cr_side.ToString(true).GetString(), static_cast<unsigned long>(SEGMENT_SIDE_BYTES),
                     static_cast<unsigned long>(v_side.size()));
        badFile("Invalid Data Size");
    }
    // Bytes 4 to 7 and 28 to 31 of the side file are not sent, which is why the offsets jump from
    // 0 to 8 and stop at 24.
    AppendBE32(mv_payload_buf, readLE32(&v_side[0]));
    appendBE64(mv_payload_buf, readLE64(&v_side[8]));
    AppendBE32(mv_payload_buf, readLE32(&v_side[16]));
    AppendBE32(mv_payload_buf, readLE32(&v_side[20]));
    AppendBE32(mv_payload_buf, readLE32(&v_side[24]));
}

// Byte 15 of the record picks the form. Both forms start with a 16-bit length of what follows it
// and the first 20 record bytes, and both carry a 16-bit text length, which is zero in the short
// form.
void FileServerCommDriver::appendAlarmPart(const FilePath& cr_record_file)
{
    std::vector<uint8_t> v_record = readWhole(cr_record_file);
    // Has to come before the size check below, which would reject the text. A text of 12 bytes
    // grows to 20, and its byte 15 is then one of the added zeros, so the short form is taken.
    if (v_record.size() < ALARM_HEAD_BYTES && mv_text_event_records) {
        // A short notification text of a camera that is not Axis: the short form carries
        // the bytes there are, and zeros for the rest (the text is no bad file).
        v_record.resize(ALARM_HEAD_BYTES, 0);
    }
    if (v_record.size() < ALARM_HEAD_BYTES) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Data Size. ('%s', Expected Size: %u bytes, Real Size: %lu bytes)",
                     cr_record_file.ToString(true).GetString(), static_cast<unsigned>(ALARM_HEAD_BYTES),
                     static_cast<unsigned long>(v_record.size()));
        badFile("Invalid Data Size");
    }
    if (v_record[15] != ALARM_LONG_FORM) {
        // The length counts the 20 record bytes and the 2 bytes of the zero text length, but not
        // itself: 22, in a part of 24 bytes.
        AppendBE16(mv_payload_buf, static_cast<uint16_t>(ALARM_HEAD_BYTES + 2));
        mv_payload_buf.insert(mv_payload_buf.end(), v_record.begin(), v_record.begin() + ALARM_HEAD_BYTES);
        AppendBE16(mv_payload_buf, 0);
        return;
    }
    // The long form carries bytes 24 and 25 and the text from byte 28 up to its zero byte:
    // a record that ends before them is not read past its end.
    const uint8_t* cp_text = v_record.size() > ALARM_TEXT_OFFSET ? &v_record[ALARM_TEXT_OFFSET] : nullptr;
    // The search is limited to the bytes left in the record. When it finds a zero byte, the record
    // has at least 29 bytes, so the reads of bytes 24 and 25 further down need no check of their
    // own.
    const void* cp_zero =
        cp_text == nullptr ? nullptr : std::memchr(cp_text, 0, v_record.size() - ALARM_TEXT_OFFSET);
    if (cp_zero == nullptr) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Data Size. ('%s': the alarm text does not end within %lu bytes)",
                     cr_record_file.ToString(true).GetString(), static_cast<unsigned long>(v_record.size()));
        badFile("Invalid Data Size");
    }
    const uint16_t v_text_length = static_cast<uint16_t>(static_cast<const uint8_t*>(cp_zero) - cp_text);
    // The 24 are 20 record bytes, bytes 24 and 25, and the 2 bytes of the text length. A text of 5
    // bytes gives 29. The zero byte that ends the text is neither counted nor sent.
    AppendBE16(mv_payload_buf, static_cast<uint16_t>(v_text_length + 24));
    mv_payload_buf.insert(mv_payload_buf.end(), v_record.begin(), v_record.begin() + ALARM_HEAD_BYTES);
    mv_payload_buf.push_back(v_record[24]);
    mv_payload_buf.push_back(v_record[25]);
    AppendBE16(mv_payload_buf, v_text_length);
    mv_payload_buf.insert(mv_payload_buf.end(), cp_text, cp_text + v_text_length);
}

// Reads the picture straight onto the end of the message, to save a second copy, and checks it
// there. When the check fails, the bad bytes stay in the buffer until buildAndSend clears it for
// the next message.
void FileServerCommDriver::appendPicture(const FilePath& cr_file)
{
    const size_t v_start = mv_payload_buf.size();
    cr_file.ReadWholeData(mv_payload_buf);
    const size_t v_size = mv_payload_buf.size() - v_start;
    // Taken after the read, because the growing buffer may have moved.
    const uint8_t* cp_picture = mv_payload_buf.data() + v_start;
    // The size is tested first, so that v_size - 2 cannot wrap below zero. A JPEG file starts with
    // FF D8 and ends with FF D9, so a picture that was cut off while it was written fails at its
    // end.
    if (v_size <= 4 || cp_picture[0] != 0xFF || cp_picture[1] != 0xD8 || cp_picture[v_size - 2] != 0xFF ||
        cp_picture[v_size - 1] != 0xD9) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Data as JPEG file");
        badFile("Invalid Data as JPEG file");
    }
}

// Writes the first v_head_bytes of the message as hex. The caller passes the size from before the
// picture or segment bytes, which keeps those out of the log. The early return spares the hex text
// when debug lines are off.
void FileServerCommDriver::logMessageHead(size_t v_head_bytes, bool v_segment) const
{
    if (!IsLogLevelEnabled(LOG_LV_DEBUG)) {
        return;
    }
    const char* cp_data = mv_is_h264_mode ? "Movie" : "JPEG";
    std::vector<char> v_hex;
    AppendHexText(v_hex, mv_payload_buf.data(), mv_payload_buf.data() + v_head_bytes, false, FixedString(),
                  FixedString(" "));
    // Each byte left a space behind it. The last space becomes the zero byte that "%s" needs, and
    // an empty text gets one of its own.
    if (!v_hex.empty()) {
        v_hex.back() = '\0';
    } else {
        v_hex.push_back('\0');
    }
    if (v_segment) {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Sending Data to File Server] (Except for %s Data) ---", cp_data);
        DUREDEZO_LOG(LOG_LV_DEBUG, "%s", v_hex.data());
        DUREDEZO_LOG(LOG_LV_DEBUG, "--- [Sending Data to File Server] (Except for %s Data)", cp_data);
    } else {
        DUREDEZO_LOG(LOG_LV_DEBUG, "[Sending Data to File Server] (Event Data) ---");
        DUREDEZO_LOG(LOG_LV_DEBUG, "%s", v_hex.data());
        DUREDEZO_LOG(LOG_LV_DEBUG, "--- [Sending Data to File Server] (Event Data)");
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Sending Data to File Server] Whole Size (Including %s Data): %u bytes", cp_data,
                 static_cast<unsigned>(mv_payload_buf.size()));
    DUREDEZO_LOG(LOG_LV_DEBUG, " Waiting sending a binary message to the File Server...");
}

// Sends the finished buffer and turns what happens into a result code. Without a driver nothing
// has gone out and the result is SendFileNotSent; a system error during the send counts as
// SendFileTimedOut. The local shared pointer keeps the driver alive for the whole call.
int FileServerCommDriver::transmit(FixedString& r_endpoint)
{
    std::shared_ptr<VantrelServerCommDriver> p_driver = mp_owner == nullptr ? nullptr : mp_owner->GetVantrelServerCommDriver();
    if (!p_driver) {
        DUREDEZO_LOG(LOG_LV_ERROR, "VantrelServerCommDriver is not available");
        return SendFileNotSent;
    }
    // Set before the send, so that the report of a failed send names the endpoint that was in use.
    r_endpoint = p_driver->GetEndpoint();
    try {
        return p_driver->sendTsFile(mv_payload_buf.data(), mv_payload_buf.size(), mv_timings.ack_timeout_sec);
    } catch (const boost::system::system_error& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Sending a binary message to the File Server has been failed. (%s)", cr_e.what());
        return SendFileTimedOut;
    } catch (const std::system_error& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "Sending a binary message to the File Server has been failed. (%s)", cr_e.what());
        return SendFileTimedOut;
    }
}

// Checks the file, builds header, kind part and file bytes in mv_payload_buf, in that order, and
// sends them. A failed check leaves by an exception, not by a result code. For a picture, a null
// cp_dat_path means a snapshot and a set one an event shot; a segment must have its side file.
int FileServerCommDriver::buildAndSend(const FilePath& cr_file_path, const FilePath* cp_dat_path, bool v_is_live,
                                       uint64_t& r_capture_ms, FixedString& r_endpoint)
{
    const FixedString v_text = cr_file_path.ToString(true);
    const bool v_segment = extensionIs(cr_file_path, "ts");
    // Read first, so that every report of this file carries its capture time.
    r_capture_ms = static_cast<uint64_t>(ParseDataFileNameTime(cr_file_path.GetLowestLayer()).ToEpochMilliSeconds());
    struct stat v_stat {};
    if (stat(v_text.GetString(), &v_stat) != 0) {
        // Saved at once, because a later library call, such as one made for the log line, may
        // change errno.
        const int v_errno = errno;
        if (v_errno == ENOENT) {
            // Gone since it was listed (sent or deleted elsewhere): nothing to send.
            DUREDEZO_LOG(LOG_LV_WARNG, " The file is gone; it is skipped. (%s)", v_text.GetString());
            return SendFileSkipped;
        }
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid file.(err=%s) Cannot get file info of '%s'", std::strerror(v_errno),
                     v_text.GetString());
        badFile("Cannot get file info");
    }
    const uint64_t v_size = static_cast<uint64_t>(v_stat.st_size);
    // The second test is needed for segments too: an empty file has the remainder 0 and would pass
    // the first one.
    if ((v_segment && v_size % TS_PACKET_BYTES != 0) || v_size <= 4) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Invalid Data Size. (%lu bytes) : '%s'", static_cast<unsigned long>(v_size),
                     v_text.GetString());
        badFile("Invalid Data Size");
    }
    // The base kind is 0x0101 for a segment, 0x0001 for a snapshot and 0x0002 for an event shot. A
    // file that is not sent live gets the top bit as well, so a stored event shot goes out as
    // 0x8002.
    uint16_t v_kind = v_segment ? 0x0101 : (cp_dat_path == nullptr ? 0x0001 : 0x0002);
    if (!v_is_live) {
        v_kind = static_cast<uint16_t>(v_kind | 0x8000);
    }
    // Clearing drops what an earlier message left, including one given up halfway, but keeps the
    // memory for the next file.
    mv_payload_buf.clear();
    appendHeader(v_kind, r_capture_ms);
    if (v_segment) {
        if (cp_dat_path == nullptr) {
            badFile("Invalid Data Size");
        }
        appendSegmentPart(*cp_dat_path);
        // Logged before the segment is read, while the buffer holds just the 36 + 24 = 60 bytes of
        // header and side data.
        logMessageHead(mv_payload_buf.size(), true);
        cr_file_path.ReadWholeData(mv_payload_buf);
    } else {
        if (cp_dat_path == nullptr) {
            // A snapshot has no record, so its part is the length 22 and 22 zero bytes. That is as
            // long as the short alarm form, and the picture starts at byte 60 in both.
            AppendBE16(mv_payload_buf, SNAPSHOT_KIND_PART);
            mv_payload_buf.resize(mv_payload_buf.size() + SNAPSHOT_KIND_PART, 0);
        } else {
            appendAlarmPart(*cp_dat_path);
        }
        const size_t v_head = mv_payload_buf.size();
        // In H.264 mode the picture bytes are left out and the message ends with its kind part.
        if (!mv_is_h264_mode) {
            appendPicture(cr_file_path);
        }
        logMessageHead(v_head, false);
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "mv_payload_buf capacity %d", static_cast<int>(mv_payload_buf.capacity()));
    return transmit(r_endpoint);
}

// Files under the RAM data path are deleted directly and a failure is ignored. Others go through
// deleteDataFile, which lowers the count of their kind and throws StoreFailure when the delete
// fails.
void FileServerCommDriver::deleteTurnFile(const FilePath& cr_file)
{
    const FixedString v_parent = cr_file.GetParentDirectory().ToString(false);
    if (IsPathUnderRoot(std::string(v_parent.GetString(), v_parent.GetLength()), mv_ram_data_path)) {
        (void)cr_file.Delete(); // RAM files are not counted
    } else {
        deleteDataFile(cr_file);
    }
}

void FileServerCommDriver::deleteBadFile(const FilePath& cr_file_path, const FilePath* cp_dat_path)
{
    std::shared_ptr<DirPathMng> p_manager = FindDirPathMngForFile(cr_file_path.ToString(true));
    std::unique_ptr<DirPathMngLock> p_lock;
    // The lock is held until both files have been handled. It is declared after p_manager and so
    // released before the manager pointer is let go. A path without a manager is handled without a
    // lock.
    if (p_manager) {
        p_lock = std::make_unique<DirPathMngLock>(*p_manager, "FileServerCommDriver::sendFile", 1);
    }
    // Either file may be absent: the side path can be null, and a missing side file can be the
    // very reason for coming here.
    for (const FilePath* cp_file : {&cr_file_path, cp_dat_path}) {
        if (cp_file != nullptr && cp_file->Exists()) {
            deleteTurnFile(*cp_file);
        }
    }
}

// Turns the exceptions of buildAndSend into result codes. A bad file is the one outcome for which
// this method deletes anything; after a timeout or another error both files stay where they are.
int FileServerCommDriver::sendFile(const FilePath& cr_file_path, const FilePath* cp_dat_path, bool v_is_live)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Enter] FileServerCommDriver::sendFile(%s)", cr_file_path.ToString(true).GetString());
    uint64_t v_capture_ms = 0;
    FixedString v_endpoint;
    int v_result = SendFileTimedOut;
    try {
        v_result = buildAndSend(cr_file_path, cp_dat_path, v_is_live, v_capture_ms, v_endpoint);
    } catch (const PathExceptionReadFile& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, " Maybe, the Sub Data File did not exist. (%s)", cr_e.what());
        deleteBadFile(cr_file_path, cp_dat_path); // may throw: the turn handles it
        v_result = SendFileBadFile;
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "SendFile() Failed. (%s)", cr_e.what());
        v_result = SendFileTimedOut;
    }
    // A skipped file is no failure: it was gone before it could be read, so there is nothing to
    // report.
    if (v_result != SendFileOK && v_result != SendFileSkipped) {
        reportFailure(v_result, v_capture_ms, v_endpoint);
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[Exit ] FileServerCommDriver::sendFile() (return: %d)", v_result);
    return v_result;
}

// SendFileNotSent has no text of its own and keeps the general one set first.
void FileServerCommDriver::reportFailure(int v_result, uint64_t v_capture_ms, const FixedString& cr_endpoint)
{
    const char* cp_text = "Failed to send a binary message to the File Server.";
    if (v_result == SendFileTimedOut) {
        cp_text = "Sending a binary message has timed out.";
    } else if (v_result == SendFileBadFile) {
        cp_text = "Bad file. Cannot send the file to the File Server.";
    }
    FixedString v_endpoint = cr_endpoint;
    // Empty when the send was never reached, as with a bad file. The endpoint is then asked for
    // here, and "N/A" stands in when there is no driver.
    if (v_endpoint.IsEmpty()) {
        std::shared_ptr<VantrelServerCommDriver> p_driver =
            mp_owner == nullptr ? nullptr : mp_owner->GetVantrelServerCommDriver();
        v_endpoint = p_driver ? p_driver->GetEndpoint() : FixedString("N/A");
    }
    // Stays 0 when the time could not be read from the file name, because sendFile starts with
    // that value.
    const std::string v_capture = std::to_string(v_capture_ms);
    ErrorItemMap v_items;
    v_items[FixedString("not_send_img_date")] = FixedString(v_capture.c_str());
    v_items[FixedString("fail_ws_endpoint")] = v_endpoint;
    FaultReportQueue::SetErrorInfo(errorFileServerDisconnect, FixedString(cp_text), &v_items);
}

} // namespace DURedEzo_RazirOvEVud
