// DURedEzo_H264SegmentPictures.cpp
#include "DURedEzo_H264SegmentPictures.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace DURedEzo_RazirOvEVud {

namespace {

constexpr uint8_t SYNC_BYTE = 0x47;
constexpr int PAT_PID = 0;
constexpr uint8_t PAT_TABLE_ID = 0x00;
constexpr uint8_t PMT_TABLE_ID = 0x02;
// Stream types of the program map table that carry pictures the recorder writes.
constexpr uint8_t STREAM_TYPE_H264 = 0x1b;
constexpr uint8_t STREAM_TYPE_H265 = 0x24;
constexpr size_t CRC_BYTES = 4;

unsigned bits16(const uint8_t* cp_at)
{
    return (static_cast<unsigned>(cp_at[0]) << 8) | cp_at[1];
}

// The section that begins in a packet's payload (after its pointer field): its bytes from
// the table id up to the CRC, when the whole of it is in this packet (the recorder's
// multiplexer writes its tables in single packets). False otherwise.
bool sectionOf(const uint8_t* cp_payload, size_t v_length, const uint8_t*& r_section, size_t& r_length)
{
    // The pointer field tells how many bytes to skip before the section, so it is checked before
    // it is followed: that byte, the skipped bytes and the three bytes up to the section's length
    // must all lie in the payload. With a pointer of 0 at least 4 bytes are needed.
    if (v_length < 1 || static_cast<size_t>(cp_payload[0]) + 1 + 3 > v_length) {
        return false;
    }
    const uint8_t* cp_section = cp_payload + 1 + cp_payload[0];
    const size_t v_left = v_length - 1 - cp_payload[0];
    const size_t v_section_length = bits16(cp_section + 1) & 0x0fff;
    // The section's length counts what follows its first three bytes, CRC included. At least 5 + 4
    // is asked for, so a section handed on has its full 8-byte header. A length of 13 gives 3 + 13
    // - 4 = 12 bytes: the header and one 4-byte entry.
    if (3 + v_section_length > v_left || v_section_length < 5 + CRC_BYTES) {
        return false;
    }
    r_section = cp_section;
    r_length = 3 + v_section_length - CRC_BYTES;
    return true;
}

} // namespace

int64_t TsPtsDistance(uint64_t v_from, uint64_t v_to)
{
    // The unsigned difference is cut to 33 bits, which gives the way forward even across the wrap.
    // From 2^33 - 1 to 2 it is 3; from 2 to 2^33 - 1 it is 2^33 - 3, past the half, and so becomes
    // -3. Exactly half the range counts as backwards.
    const uint64_t v_forward = (v_to - v_from) & (TS_PTS_WRAP - 1);
    return v_forward >= TS_PTS_WRAP / 2 ? static_cast<int64_t>(v_forward) - static_cast<int64_t>(TS_PTS_WRAP)
                                        : static_cast<int64_t>(v_forward);
}

void TsFirstPicture::Feed(const uint8_t* cp_bytes, size_t v_length)
{
    while (v_length > 0) {
        // Whole packets are read in place, but only while no begun packet waits; otherwise the
        // bytes at hand start in the middle of one.
        if (mv_partial_length == 0 && v_length >= PACKET_BYTES) {
            packet(cp_bytes);
            cp_bytes += PACKET_BYTES;
            v_length -= PACKET_BYTES;
            continue;
        }
        // Fills up the begun packet or starts a new one. With 100 bytes waiting and 200 coming in,
        // 88 complete the packet and the other 112 wait for the next call.
        const size_t v_take = std::min(PACKET_BYTES - mv_partial_length, v_length);
        std::copy(cp_bytes, cp_bytes + v_take, mv_partial + mv_partial_length);
        mv_partial_length += v_take;
        cp_bytes += v_take;
        v_length -= v_take;
        if (mv_partial_length == PACKET_BYTES) {
            packet(mv_partial);
            mv_partial_length = 0;
        }
    }
}

bool TsFirstPicture::Get(uint64_t& r_pts) const
{
    // Written also when the answer is false, and is 0 then.
    r_pts = mv_first_pts;
    return mv_have_pts;
}

void TsFirstPicture::packet(const uint8_t* cp_packet)
{
    if (cp_packet[0] != SYNC_BYTE || (cp_packet[1] & 0x80) != 0) {
        return; // not a packet, or one its sender marked as damaged
    }
    const bool v_unit_start = (cp_packet[1] & 0x40) != 0;
    const int v_pid = static_cast<int>(bits16(cp_packet + 1) & 0x1fff);
    const unsigned v_adaptation = (cp_packet[3] >> 4) & 0x3;
    if (!v_unit_start || (v_adaptation & 0x1) == 0) {
        return; // only what begins in this packet is read
    }
    size_t v_at = 4;
    // The adaptation field is its length byte and that many more: a length of 7 puts the payload
    // at 12, and one of 183 or more leaves none.
    if ((v_adaptation & 0x2) != 0) {
        v_at += 1 + static_cast<size_t>(cp_packet[4]);
    }
    if (v_at >= PACKET_BYTES) {
        return;
    }
    const uint8_t* cp_payload = cp_packet + v_at;
    const size_t v_length = PACKET_BYTES - v_at;
    const uint8_t* cp_section = nullptr;
    size_t v_section_length = 0;
    // Both PIDs are -1 until their tables have been read, and no packet's PID equals that. So the
    // tables must come before the pictures, and pictures ahead of them are passed over.
    if (v_pid == PAT_PID) {
        if (sectionOf(cp_payload, v_length, cp_section, v_section_length)) {
            programTable(cp_section, v_section_length);
        }
    } else if (v_pid == mv_map_pid) {
        if (sectionOf(cp_payload, v_length, cp_section, v_section_length)) {
            mapTable(cp_section, v_section_length);
        }
    } else if (v_pid == mv_video_pid) {
        videoUnit(cp_payload, v_length);
    }
}

// The program association table: the first program's map table.
void TsFirstPicture::programTable(const uint8_t* cp_section, size_t v_length)
{
    if (cp_section[0] != PAT_TABLE_ID) {
        return;
    }
    // The entries follow the 8-byte header, four bytes each: the program's number, then its PID.
    for (size_t v_at = 8; v_at + 4 <= v_length; v_at += 4) {
        if (bits16(cp_section + v_at) != 0) { // program 0 names the network table
            mv_map_pid = static_cast<int>(bits16(cp_section + v_at + 2) & 0x1fff);
            return;
        }
    }
}

// The program map table: the first video stream.
void TsFirstPicture::mapTable(const uint8_t* cp_section, size_t v_length)
{
    if (cp_section[0] != PMT_TABLE_ID || v_length < 12) {
        return;
    }
    // The streams begin after the fixed 12 bytes and the program's descriptors, whose length is in
    // the last two of those bytes.
    size_t v_at = 12 + (bits16(cp_section + 10) & 0x0fff);
    while (v_at + 5 <= v_length) {
        const uint8_t v_type = cp_section[v_at];
        const int v_pid = static_cast<int>(bits16(cp_section + v_at + 1) & 0x1fff);
        if (v_type == STREAM_TYPE_H264 || v_type == STREAM_TYPE_H265) {
            mv_video_pid = v_pid;
            return;
        }
        // Five fixed bytes, then the stream's own descriptors: with 6 bytes of them the next entry
        // lies 11 further on.
        v_at += 5 + (bits16(cp_section + v_at + 3) & 0x0fff);
    }
}

// The head of a PES packet of the video stream: its presentation time, when it has one.
void TsFirstPicture::videoUnit(const uint8_t* cp_pes, size_t v_length)
{
    // 14 bytes are the 9 of the PES header and the 5 of the time. The two checks of the flag bytes
    // ask for the optional header's mark and for a presentation time being there.
    if (v_length < 14 || cp_pes[0] != 0 || cp_pes[1] != 0 || cp_pes[2] != 1 || (cp_pes[6] & 0xc0) != 0x80 ||
        (cp_pes[7] & 0x80) == 0) {
        return;
    }
    const uint8_t* cp_pts = cp_pes + 9;
    // The 33 bits come as 3, 15 and 15, each group followed by a marker bit that is shifted out.
    // The bytes 21 00 05 bf 21 (hex) give 2 << 15, 191 << 7 and 16, together 90000: one second.
    const uint64_t v_pts = (static_cast<uint64_t>((cp_pts[0] >> 1) & 0x07) << 30) |
                           (static_cast<uint64_t>(cp_pts[1]) << 22) | (static_cast<uint64_t>(cp_pts[2] >> 1) << 15) |
                           (static_cast<uint64_t>(cp_pts[3]) << 7) | (static_cast<uint64_t>(cp_pts[4]) >> 1);
    // Compared by distance, not by value, so that a time just before the wrap stays earlier than
    // one just after it. After 9000, a picture at 6000 lies at -3000 and takes its place.
    if (!mv_have_pts || TsPtsDistance(mv_first_pts, v_pts) < 0) {
        mv_first_pts = v_pts;
        mv_have_pts = true;
    }
}

bool ReadFirstPictureTime(const std::string& cr_path, uint64_t& r_pts, uint64_t v_max_bytes)
{
    std::unique_ptr<FILE, int (*)(FILE*)> p_file(std::fopen(cr_path.c_str(), "rb"), &std::fclose);
    if (!p_file) {
        return false;
    }
    TsFirstPicture v_reader;
    // A whole number of packets, so that full reads are taken by Feed without copying.
    std::vector<uint8_t> v_buffer(188 * 512);
    uint64_t v_read = 0;
    while (v_read < v_max_bytes) {
        const size_t v_want = static_cast<size_t>(std::min<uint64_t>(v_buffer.size(), v_max_bytes - v_read));
        const size_t v_got = std::fread(v_buffer.data(), 1, v_want, p_file.get());
        // The end of the file and a failed read end the loop alike; the pictures found up to then
        // still count.
        if (v_got == 0) {
            break;
        }
        // Reading goes on after the first time found, as a picture shown earlier may be stored
        // later.
        v_reader.Feed(v_buffer.data(), v_got);
        v_read += v_got;
    }
    return v_reader.Get(r_pts);
}

} // namespace DURedEzo_RazirOvEVud
