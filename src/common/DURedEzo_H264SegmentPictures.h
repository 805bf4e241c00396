// DURedEzo_H264SegmentPictures.h
// What a recorded segment (an MPEG transport stream file, as the multiplexer writes it)
// tells of its pictures: the presentation time of the first picture it shows. The file is
// read by its own packets: the program association table names the program map table, that
// names the video stream (H.264 or H.265), and each PES packet of the video stream that
// begins in a packet carries a picture's presentation time. The first picture shown is the
// one of the earliest time (a picture shown before the key frame that begins the segment,
// sent after it, counts).
//
// Thread: any (nothing shared).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace DURedEzo_RazirOvEVud {

// Presentation times count 90 kHz ticks in 33 bits and wrap (after 26.5 hours).
constexpr uint64_t TS_PTS_TICKS_PER_SECOND = 90000;
constexpr uint64_t TS_PTS_WRAP = uint64_t(1) << 33;

/// The distance from v_from to v_to (two presentation times), the shorter way round the
/// 33-bit wrap: negative when v_to lies before v_from.
int64_t TsPtsDistance(uint64_t v_from, uint64_t v_to);

// Reads the packets of a transport stream in order and keeps the earliest presentation time
// of its video stream. Feed it the file's bytes in pieces of any size.
class TsFirstPicture
{
public:
    void Feed(const uint8_t* cp_bytes, size_t v_length);
    /// The earliest presentation time of a picture (90 kHz ticks, 33 bits); false when none
    /// has been read (no program tables, no video stream, no time).
    bool Get(uint64_t& r_pts) const;

private:
    void packet(const uint8_t* cp_packet);
    void programTable(const uint8_t* cp_section, size_t v_length);
    void mapTable(const uint8_t* cp_section, size_t v_length);
    void videoUnit(const uint8_t* cp_pes, size_t v_length);

    static constexpr size_t PACKET_BYTES = 188;
    uint8_t mv_partial[PACKET_BYTES] = {};
    size_t mv_partial_length = 0;
    int mv_map_pid = -1;   // the program map table's PID, once known
    int mv_video_pid = -1; // the video stream's PID, once known
    bool mv_have_pts = false;
    uint64_t mv_first_pts = 0;
};

/// The earliest presentation time of a picture of the transport-stream file at cr_path;
/// false when the file cannot be read or tells none. Reads at most v_max_bytes of it.
bool ReadFirstPictureTime(const std::string& cr_path, uint64_t& r_pts, uint64_t v_max_bytes);

} // namespace DURedEzo_RazirOvEVud
