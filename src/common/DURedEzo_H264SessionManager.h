// DURedEzo_H264SessionManager.h
// The camera source's own RTP session manager (rtpbin), set so that packets that overtake
// one another on the way from a stream's first packet on lose nothing:
// - Its sessions and jitter buffers drop a packet that lies further behind the newest one
//   than their misorder tolerance, or further ahead than their dropout tolerance. Both are
//   times, turned into packet counts by the rate estimated from the packets that came: for a
//   stream's first packets a guess of a few packets a second, which makes GStreamer's own
//   tolerances (2 s, 60 s) ten and a hundred and twenty packets. For a stream's start they are
//   far larger (Limits::H264_START_MISORDER_MS, H264_START_DROPOUT_MS). The sessions keep
//   them (their jitter buffers judge the same packets after them); each jitter buffer has
//   GStreamer's own again once the source's latency has passed since its first packet came,
//   by which it tells a sender that began its sequence numbers anew.
// - A jitter buffer of a stream whose sequence numbers the PLAY answer did not name starts
//   once a few of its packets came in a row (Limits::H264_FASTSTART_PACKETS). Holding its
//   first packet for the source's latency instead would keep nothing more: it starts from
//   the first packet that came either way, and drops those that this one overtook.
//
// Thread: the source's (the signals of the session manager) and the jitter buffers' input
// threads; each jitter buffer's state is its own probe's.
#pragma once

#include <gst/gst.h>

namespace DURedEzo_RazirOvEVud {
namespace H264SessionManager {

/// Sets a session manager ("new-manager" of the camera source) before any stream goes in,
/// and each jitter buffer it makes from then on (SetJitterBuffer).
void SetForStart(GstElement* p_manager);

/// Sets a new jitter buffer of the session manager, which has the tolerances of its start.
void SetJitterBuffer(GstElement* p_jitter_buffer);

} // namespace H264SessionManager
} // namespace DURedEzo_RazirOvEVud
