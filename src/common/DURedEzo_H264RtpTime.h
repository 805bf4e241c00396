// DURedEzo_H264RtpTime.h
// RTP times on the recorder's side (no GStreamer here): 32-bit stamps that wrap, counted in
// ticks of a stream's clock rate.
#pragma once

#include <cstdint>

namespace DURedEzo_RazirOvEVud {

constexpr int64_t RTP_NS_PER_S = 1000000000;

/// Ticks of a clock rate in ns (whole seconds and the rest: no product overflows).
inline int64_t RtpTicksToNs(int64_t v_ticks, uint32_t v_rate)
{
    return (v_ticks / v_rate) * RTP_NS_PER_S + (v_ticks % v_rate) * RTP_NS_PER_S / v_rate;
}

/// Nanoseconds in ticks of a clock rate (rounded towards 0).
inline int64_t NsToRtpTicks(int64_t v_ns, uint32_t v_rate)
{
    return (v_ns / RTP_NS_PER_S) * v_rate + (v_ns % RTP_NS_PER_S) * v_rate / RTP_NS_PER_S;
}

/// From one RTP time to another: a distance of less than half the range either way.
inline int32_t RtpDistance(uint32_t v_from, uint32_t v_to)
{
    return static_cast<int32_t>(v_to - v_from);
}

} // namespace DURedEzo_RazirOvEVud
