// DURedEzo_FrameBatchStream.h
// FrameBatchStream: the layer between the WebSocket stream and TLS on the control channel.
// The WebSocket library writes a message as masked frames of 4 KB, one write per frame;
// passed on as they come, every frame becomes a TLS record, a system call and a wake-up of
// the peer of its own, which made a large file message several times dearer than its bytes.
// While a message is written (BeginMessage) the layer gathers the frames and hands TLS full
// records of TLS_RECORD_BYTES; the message's final frame, and any control frame the library
// slips in between (a pong, a close), sends all that was gathered at once, before the write
// of that frame completes. A batch of messages written one after the other (the refusal
// answers) is gathered the same way: the final frame of each but the last waits for the
// next, so that the whole batch reaches TLS in one write (full records meanwhile).
// The bytes and their order stay exactly as the library wrote them
// (the frames are not changed); only the TLS record boundaries differ. Outside a message
// every operation passes straight through.
//
// The layer follows the frame boundaries itself (from the frame headers), so it does not
// depend on how the library splits its writes. Threads: as the stream below it (the
// session's I/O thread only); the library keeps one write in flight, and so does the layer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/async_base.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <boost/system/error_code.hpp>

namespace DURedEzo_RazirOvEVud {

// Plain-text bytes of a full TLS record: what one gathered write hands to TLS.
constexpr std::size_t TLS_RECORD_BYTES = 16 * 1024;

// Follows the frames of a WebSocket byte stream from their headers (RFC 6455 section 5.2):
// tells where each frame ends and what it was.
class WsFrameTracker
{
public:
    struct Ends {
        bool mv_control = false;  // a control frame ended
        bool mv_final = false;    // the final frame of a message ended
    };
    // Consumes the next bytes of the stream; reports the frames that ended within them.
    Ends Consume(const std::uint8_t* cp_bytes, std::size_t v_size);
    void Reset() { *this = WsFrameTracker(); }

private:
    bool HeaderComplete();

    std::array<std::uint8_t, 14> mv_head{};  // the header of the next frame, as far as seen
    std::size_t mv_head_size = 0;
    std::uint64_t mv_payload_left = 0;       // payload bytes of the current frame still to come
    bool mv_in_payload = false;
    bool mv_control = false;                 // what the current frame is
    bool mv_fin = false;
};

inline bool WsFrameTracker::HeaderComplete()
{
    if (mv_head_size < 2) {
        return false;
    }
    const std::uint8_t v_length7 = mv_head[1] & 0x7F;
    const std::size_t v_extended = v_length7 == 126 ? 2 : (v_length7 == 127 ? 8 : 0);
    const std::size_t v_mask = (mv_head[1] & 0x80) != 0 ? 4 : 0;
    if (mv_head_size < 2 + v_extended + v_mask) {
        return false;
    }
    std::uint64_t v_length = v_length7;
    if (v_extended != 0) {
        v_length = 0;
        for (std::size_t v_i = 0; v_i < v_extended; ++v_i) {
            v_length = v_length << 8 | mv_head[2 + v_i];
        }
    }
    mv_fin = (mv_head[0] & 0x80) != 0;
    mv_control = (mv_head[0] & 0x08) != 0;
    mv_payload_left = v_length;
    mv_head_size = 0;
    return true;
}

inline WsFrameTracker::Ends WsFrameTracker::Consume(const std::uint8_t* cp_bytes, std::size_t v_size)
{
    Ends v_ends;
    std::size_t v_pos = 0;
    while (v_pos < v_size || (mv_in_payload && mv_payload_left == 0)) {
        if (!mv_in_payload) {
            mv_head[mv_head_size++] = cp_bytes[v_pos++];
            mv_in_payload = HeaderComplete();
            continue;
        }
        const std::uint64_t v_take = std::min<std::uint64_t>(mv_payload_left, v_size - v_pos);
        v_pos += static_cast<std::size_t>(v_take);
        mv_payload_left -= v_take;
        if (mv_payload_left == 0) {
            mv_in_payload = false;
            v_ends.mv_control = v_ends.mv_control || mv_control;
            v_ends.mv_final = v_ends.mv_final || (mv_fin && !mv_control);
        }
    }
    return v_ends;
}

template <class NextLayer>
class FrameBatchStream
{
public:
    using next_layer_type = NextLayer;
    using executor_type = typename NextLayer::executor_type;

    template <class... Args>
    explicit FrameBatchStream(Args&&... r_args) : mv_next(std::forward<Args>(r_args)...)
    {
    }

    executor_type get_executor() noexcept { return mv_next.get_executor(); }
    NextLayer& next_layer() noexcept { return mv_next; }
    const NextLayer& next_layer() const noexcept { return mv_next; }

    /// The next writes carry one message: gather them until its final frame has been sent.
    /// v_more_follow: more messages of one batch follow right after this one; its final
    /// frame stays gathered with them (only full records go out meanwhile), and the final
    /// frame of the batch's last message sends all at once.
    void BeginMessage(bool v_more_follow = false)
    {
        mv_gathering = true;
        mv_hold_final = v_more_follow;
        mv_tracker.Reset();
    }
    /// The message write has ended (it may have failed): gathering stops. After a success
    /// nothing is left; after a failure the connection is being closed and the rest is dropped.
    void EndMessage()
    {
        mv_gathering = false;
        mv_batch.clear();
    }

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& cr_buffers, ReadHandler&& r_handler)
    {
        return mv_next.async_read_some(cr_buffers, std::forward<ReadHandler>(r_handler));
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& cr_buffers, WriteHandler&& r_handler)
    {
        return boost::asio::async_initiate<WriteHandler, void(boost::system::error_code, std::size_t)>(
            InitWrite{this}, r_handler, cr_buffers);
    }

private:
    // Sends the first v_flush gathered bytes, then completes the library's write of
    // v_reported bytes.
    template <class Handler>
    class FlushOp : public boost::beast::async_base<Handler, executor_type>
    {
    public:
        template <class HandlerArg>
        FlushOp(HandlerArg&& r_handler, FrameBatchStream& r_stream, std::size_t v_flush, std::size_t v_reported)
            : boost::beast::async_base<Handler, executor_type>(std::forward<HandlerArg>(r_handler),
                                                               r_stream.get_executor()),
              mr_stream(r_stream), mv_flush(v_flush), mv_reported(v_reported)
        {
            boost::asio::async_write(mr_stream.mv_next, boost::asio::buffer(mr_stream.mv_batch.data(), mv_flush),
                                     std::move(*this));
        }
        void operator()(boost::system::error_code v_ec, std::size_t)
        {
            std::vector<std::uint8_t>& r_batch = mr_stream.mv_batch;
            r_batch.erase(r_batch.begin(), r_batch.begin() + static_cast<std::ptrdiff_t>(mv_flush));
            this->complete_now(v_ec, v_ec ? 0 : mv_reported);
        }

    private:
        FrameBatchStream& mr_stream;  // borrowed: the stream outlives its operations
        std::size_t mv_flush;
        std::size_t mv_reported;
    };

    struct InitWrite {
        FrameBatchStream* mp_stream;
        template <class Handler, class ConstBufferSequence>
        void operator()(Handler&& r_handler, const ConstBufferSequence& cr_buffers) const
        {
            mp_stream->StartWrite(std::forward<Handler>(r_handler), cr_buffers);
        }
    };

    template <class Handler, class ConstBufferSequence>
    void StartWrite(Handler&& r_handler, const ConstBufferSequence& cr_buffers)
    {
        using HandlerType = typename std::decay<Handler>::type;
        if (!mv_gathering) {
            mv_next.async_write_some(cr_buffers, std::forward<Handler>(r_handler));
            return;
        }
        const std::size_t v_start = mv_batch.size();
        const std::size_t v_size = boost::asio::buffer_size(cr_buffers);
        mv_batch.resize(v_start + v_size);
        boost::asio::buffer_copy(boost::asio::buffer(mv_batch.data() + v_start, v_size), cr_buffers);
        const WsFrameTracker::Ends v_ends = mv_tracker.Consume(mv_batch.data() + v_start, v_size);
        std::size_t v_flush = 0;
        const bool v_last_final = v_ends.mv_final && !mv_hold_final;
        if (v_last_final || v_ends.mv_control) {
            v_flush = mv_batch.size();
            mv_gathering = !v_last_final;
        } else {
            v_flush = mv_batch.size() / TLS_RECORD_BYTES * TLS_RECORD_BYTES;
        }
        if (v_flush == 0) {
            // Gathered: the write is complete without any I/O (posted, never run inline).
            boost::beast::async_base<HandlerType, executor_type> v_op(std::forward<Handler>(r_handler), get_executor());
            v_op.complete(false, boost::system::error_code(), v_size);
            return;
        }
        FlushOp<HandlerType>(std::forward<Handler>(r_handler), *this, v_flush, v_size);
    }

    NextLayer mv_next;
    bool mv_gathering = false;              // a message is being written
    bool mv_hold_final = false;             // its final frame waits for the batch's next message
    WsFrameTracker mv_tracker;              // frames of that message (and any control frame)
    std::vector<std::uint8_t> mv_batch;     // gathered bytes not yet handed to TLS
};

// The WebSocket close tears the connection down through the layer below (TLS shutdown).
template <class NextLayer, class TeardownHandler>
void async_teardown(boost::beast::role_type v_role, FrameBatchStream<NextLayer>& r_stream,
                    TeardownHandler&& r_handler)
{
    using boost::beast::websocket::async_teardown;
    async_teardown(v_role, r_stream.next_layer(), std::forward<TeardownHandler>(r_handler));
}

template <class NextLayer>
void teardown(boost::beast::role_type v_role, FrameBatchStream<NextLayer>& r_stream, boost::system::error_code& r_ec)
{
    using boost::beast::websocket::teardown;
    teardown(v_role, r_stream.next_layer(), r_ec);
}

} // namespace DURedEzo_RazirOvEVud
