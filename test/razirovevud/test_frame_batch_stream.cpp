// test_frame_batch_stream.cpp
// The layer that hands a message's WebSocket frames to TLS in full records: the frame
// tracker over byte streams split anywhere, and the layer under the real WebSocket library
// on in-memory streams: the message arrives whole, its writes are full records, a pong or a
// close the library slips in between the frames goes out at once, a failure at any step
// ends the write once, and a batch of messages goes out in one write, frame for frame as
// each would alone.
#include "DURedEzo_FrameBatchStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

using namespace DURedEzo_RazirOvEVud;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// One frame as RFC 6455 lays it out (mask key 01 02 03 04 when masked; the payload bytes
// are not looked at by the tracker).
std::vector<uint8_t> Frame(uint8_t v_first, size_t v_payload, bool v_masked)
{
    std::vector<uint8_t> v_frame{v_first};
    const uint8_t v_mask_bit = v_masked ? 0x80 : 0x00;
    if (v_payload < 126) {
        v_frame.push_back(static_cast<uint8_t>(v_mask_bit | v_payload));
    } else if (v_payload <= 0xFFFF) {
        v_frame.push_back(v_mask_bit | 126);
        for (int v_shift = 8; v_shift >= 0; v_shift -= 8) {
            v_frame.push_back(static_cast<uint8_t>(v_payload >> v_shift));
        }
    } else {
        v_frame.push_back(v_mask_bit | 127);
        for (int v_shift = 56; v_shift >= 0; v_shift -= 8) {
            v_frame.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v_payload) >> v_shift));
        }
    }
    if (v_masked) {
        v_frame.insert(v_frame.end(), {1, 2, 3, 4});
    }
    v_frame.resize(v_frame.size() + v_payload, 0x81);  // payload bytes that look like headers
    return v_frame;
}

struct StreamFrame {
    uint8_t mv_first;
    size_t mv_payload;
    bool mv_masked;
    bool mv_control;
    bool mv_final;
};

} // namespace

TEST(FrameBatchStreamTest, TrackerFindsEveryFrameEndHoweverTheStreamIsSplit)
{
    const StreamFrame v_frames[] = {
        {0x02, 4096, true, false, false},   // first frame of a binary message (16-bit length)
        {0x89, 4, true, true, false},       // a ping in between
        {0x00, 70000, true, false, false},  // continuation (64-bit length)
        {0x80, 0, true, false, true},       // empty final continuation
        {0x82, 125, false, false, true},    // whole unmasked message (7-bit length)
        {0x8A, 0, true, true, false},       // empty pong
        {0x88, 2, true, true, false},       // close
    };
    std::vector<uint8_t> v_stream;
    std::vector<size_t> v_end_offsets;
    for (const StreamFrame& cr_frame : v_frames) {
        const std::vector<uint8_t> v_bytes = Frame(cr_frame.mv_first, cr_frame.mv_payload, cr_frame.mv_masked);
        v_stream.insert(v_stream.end(), v_bytes.begin(), v_bytes.end());
        v_end_offsets.push_back(v_stream.size());
    }
    struct Split {
        size_t mv_chunk;
        const char* cp_why;
    };
    const Split v_splits[] = {
        {v_stream.size(), "all at once"},
        {1, "byte by byte: every header split"},
        {3, "headers split inside the length"},
        {4104, "one library frame per write"},
        {16384, "record-sized pieces"},
    };
    for (const Split& cr_split : v_splits) {
        SCOPED_TRACE(cr_split.cp_why);
        WsFrameTracker v_tracker;
        for (size_t v_at = 0; v_at < v_stream.size(); v_at += cr_split.mv_chunk) {
            const size_t v_size = std::min(cr_split.mv_chunk, v_stream.size() - v_at);
            WsFrameTracker::Ends v_expected;
            for (size_t v_i = 0; v_i < v_end_offsets.size(); ++v_i) {
                if (v_end_offsets[v_i] > v_at && v_end_offsets[v_i] <= v_at + v_size) {
                    v_expected.mv_control = v_expected.mv_control || v_frames[v_i].mv_control;
                    v_expected.mv_final = v_expected.mv_final || v_frames[v_i].mv_final;
                }
            }
            const WsFrameTracker::Ends v_ends = v_tracker.Consume(v_stream.data() + v_at, v_size);
            ASSERT_EQ(v_expected.mv_control, v_ends.mv_control) << "bytes " << v_at << "+" << v_size;
            ASSERT_EQ(v_expected.mv_final, v_ends.mv_final) << "bytes " << v_at << "+" << v_size;
        }
    }
}

namespace {

using BatchedClient = websocket::stream<FrameBatchStream<beast::test::stream>>;
using PlainServer = websocket::stream<beast::test::stream>;

std::vector<uint8_t> Message(size_t v_size)
{
    std::vector<uint8_t> v_message(v_size);
    std::iota(v_message.begin(), v_message.end(), static_cast<uint8_t>(7));
    return v_message;
}

std::string Text(const beast::flat_buffer& cr_buffer)
{
    return beast::buffers_to_string(cr_buffer.data());
}

// A connected client (through the layer) and server on in-memory streams; false when the
// upgrade failed.
bool Upgrade(net::io_context& r_ioc, BatchedClient& r_client, PlainServer& r_server)
{
    r_client.next_layer().next_layer().connect(r_server.next_layer());
    beast::error_code v_client_ec = net::error::fault;
    beast::error_code v_server_ec = net::error::fault;
    r_server.async_accept([&](beast::error_code v_ec) { v_server_ec = v_ec; });
    r_client.async_handshake("service", "/ws", [&](beast::error_code v_ec) {
        v_client_ec = v_ec;
        if (v_ec) {
            beast::get_lowest_layer(r_client).close();  // the server's accept ends too
        }
    });
    r_ioc.run();
    r_ioc.restart();
    r_client.binary(true);
    r_server.binary(true);
    return !v_client_ec && !v_server_ec;
}

} // namespace

TEST(FrameBatchStreamTest, MessageArrivesWholeInFullRecordWrites)
{
    // 100000 bytes are 24 frames of 4096 and one of 1696, each with an 8-byte header:
    // 100200 bytes, that is 6 full records and the rest.
    struct Case {
        size_t mv_message;
        bool mv_batched;
        size_t mv_write_limit;  // bytes the stream below takes per write (0: all)
        size_t mv_writes;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {100000, true, 0, 7, "a large message: full records, then the rest with the final frame"},
        {100000, false, 0, 25, "without BeginMessage: one write per frame, as the library writes"},
        {10, true, 0, 1, "a small message is written at once"},
        {100000, true, 1000, 104, "1000 bytes per write below: 17 writes per record, 2 for the rest"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        net::io_context v_ioc;
        BatchedClient v_client(v_ioc);
        PlainServer v_server(v_ioc);
        ASSERT_TRUE(Upgrade(v_ioc, v_client, v_server));
        if (cr_case.mv_write_limit != 0) {
            v_client.next_layer().next_layer().write_size(cr_case.mv_write_limit);
        }
        const std::vector<uint8_t> v_message = Message(cr_case.mv_message);
        const size_t v_writes_before = v_client.next_layer().next_layer().nwrite();
        beast::error_code v_write_ec = net::error::fault;
        if (cr_case.mv_batched) {
            v_client.next_layer().BeginMessage();
        }
        v_client.async_write(net::buffer(v_message), [&](beast::error_code v_ec, size_t) {
            v_client.next_layer().EndMessage();
            v_write_ec = v_ec;
        });
        beast::flat_buffer v_received;
        v_server.async_read(v_received, [](beast::error_code, size_t) {});
        v_ioc.run();
        EXPECT_FALSE(v_write_ec) << v_write_ec.message();
        EXPECT_EQ(cr_case.mv_writes, v_client.next_layer().next_layer().nwrite() - v_writes_before);
        EXPECT_EQ(std::string(v_message.begin(), v_message.end()), Text(v_received));
    }
}

TEST(FrameBatchStreamTest, PongBetweenTheFramesOfAMessageGoesOutAtOnce)
{
    net::io_context v_ioc;
    BatchedClient v_client(v_ioc);
    PlainServer v_server(v_ioc);
    ASSERT_TRUE(Upgrade(v_ioc, v_client, v_server));
    std::vector<std::string> v_server_events;
    v_server.control_callback([&](websocket::frame_type v_kind, beast::string_view v_payload) {
        if (v_kind == websocket::frame_type::pong) {
            v_server_events.push_back("pong " + std::string(v_payload));
        }
    });
    // The client reads (and so answers pings) while it writes a large message.
    beast::flat_buffer v_client_in;
    v_client.async_read(v_client_in, [](beast::error_code, size_t) {});
    const std::vector<uint8_t> v_message = Message(200000);
    beast::error_code v_write_ec = net::error::fault;
    v_client.next_layer().BeginMessage();
    v_client.async_write(net::buffer(v_message), [&](beast::error_code v_ec, size_t) {
        v_client.next_layer().EndMessage();
        v_write_ec = v_ec;
    });
    v_server.async_ping("p1", [](beast::error_code) {});
    beast::flat_buffer v_received;
    v_server.async_read(v_received, [&](beast::error_code v_ec, size_t) {
        v_server_events.push_back(v_ec ? "read failed: " + v_ec.message() : "message");
        v_server.async_close(websocket::close_code::normal, [](beast::error_code) {});
    });
    v_ioc.run();
    EXPECT_FALSE(v_write_ec) << v_write_ec.message();
    // The pong came within the message's frames, not after its final frame.
    EXPECT_EQ((std::vector<std::string>{"pong p1", "message"}), v_server_events);
    EXPECT_EQ(std::string(v_message.begin(), v_message.end()), Text(v_received));
}

TEST(FrameBatchStreamTest, CloseAnsweredWithinAMessageReachesThePeer)
{
    // The service closes while a large message is written: the library answers with its
    // close frame between the message's frames and gives the message up. That close frame
    // must go out, not stay gathered with a message that never ends.
    net::io_context v_ioc;
    BatchedClient v_client(v_ioc);
    PlainServer v_server(v_ioc);
    ASSERT_TRUE(Upgrade(v_ioc, v_client, v_server));
    beast::flat_buffer v_client_in;
    beast::error_code v_read_ec;
    v_client.async_read(v_client_in, [&](beast::error_code v_ec, size_t) { v_read_ec = v_ec; });
    const std::vector<uint8_t> v_message = Message(200000);
    v_client.next_layer().BeginMessage();
    v_client.async_write(net::buffer(v_message), [&](beast::error_code, size_t) {
        v_client.next_layer().EndMessage();
    });
    beast::error_code v_close_ec = net::error::fault;
    v_server.async_close(websocket::close_code::going_away, [&](beast::error_code v_ec) { v_close_ec = v_ec; });
    v_ioc.run();
    EXPECT_EQ(beast::error_code(websocket::error::closed), v_read_ec) << v_read_ec.message();
    EXPECT_FALSE(v_close_ec) << "the service got no close frame back: " << v_close_ec.message();
}

TEST(FrameBatchStreamTest, FailureAtEveryStepEndsTheWriteOnce)
{
    // The n-th operation of the client's stream fails, for every n until none is left.
    const std::vector<uint8_t> v_message = Message(70000);
    bool v_succeeded = false;
    int v_failed_writes = 0;
    for (size_t v_n = 0; v_n < 200 && !v_succeeded; ++v_n) {
        SCOPED_TRACE("failing operation " + std::to_string(v_n));
        net::io_context v_ioc;
        beast::test::fail_count v_fail(v_n);
        BatchedClient v_client(v_ioc, v_fail);
        PlainServer v_server(v_ioc);
        if (!Upgrade(v_ioc, v_client, v_server)) {
            continue;
        }
        int v_completions = 0;
        beast::error_code v_write_ec;
        v_client.next_layer().BeginMessage();
        v_client.async_write(net::buffer(v_message), [&](beast::error_code v_ec, size_t) {
            v_client.next_layer().EndMessage();
            ++v_completions;
            v_write_ec = v_ec;
            if (v_ec) {
                beast::get_lowest_layer(v_client).close();  // the server's read ends too
            }
        });
        beast::flat_buffer v_received;
        v_server.async_read(v_received, [](beast::error_code, size_t) {});
        v_ioc.run();
        ASSERT_EQ(1, v_completions);
        v_failed_writes += v_write_ec ? 1 : 0;
        if (!v_write_ec) {
            v_succeeded = true;
            EXPECT_EQ(std::string(v_message.begin(), v_message.end()), Text(v_received));
        }
    }
    EXPECT_TRUE(v_succeeded) << "the write never got through";
    EXPECT_GE(v_failed_writes, 5) << "the failures did not reach the message's writes";
}

namespace {

// A frame as it went over the wire: its header bits and its payload, unmasked.
struct WireFrame {
    uint8_t mv_first;
    std::string mv_payload;
    bool operator==(const WireFrame& cr_other) const
    {
        return mv_first == cr_other.mv_first && mv_payload == cr_other.mv_payload;
    }
};

// The frames of a client's byte stream (RFC 6455 section 5.2); the mask keys are the
// library's random choice, so each payload is compared unmasked.
std::vector<WireFrame> WireFrames(const std::string& cr_bytes)
{
    std::vector<WireFrame> v_frames;
    size_t v_at = 0;
    while (v_at + 2 <= cr_bytes.size()) {
        const auto v_byte = [&cr_bytes](size_t v_i) { return static_cast<uint8_t>(cr_bytes[v_i]); };
        WireFrame v_frame{v_byte(v_at), std::string()};
        const bool v_masked = (v_byte(v_at + 1) & 0x80) != 0;
        uint64_t v_length = v_byte(v_at + 1) & 0x7F;
        v_at += 2;
        const size_t v_extended = v_length == 126 ? 2 : (v_length == 127 ? 8 : 0);
        if (v_extended != 0) {
            v_length = 0;
            for (size_t v_i = 0; v_i < v_extended; ++v_i) {
                v_length = v_length << 8 | v_byte(v_at++);
            }
        }
        uint8_t v_mask[4] = {0, 0, 0, 0};
        if (v_masked) {
            for (uint8_t& r_key : v_mask) {
                r_key = v_byte(v_at++);
            }
        }
        for (uint64_t v_i = 0; v_i < v_length && v_at < cr_bytes.size(); ++v_i) {
            v_frame.mv_payload.push_back(static_cast<char>(v_byte(v_at++) ^ v_mask[v_i % 4]));
        }
        v_frames.push_back(std::move(v_frame));
    }
    return v_frames;
}

struct BatchRun {
    bool mv_ok = false;
    size_t mv_writes = 0;             // writes the layer handed to the stream below
    std::vector<WireFrame> mv_frames;  // what reached the service, frame by frame
};

// Writes the messages one after the other as the session writes a batch of answers; with
// v_together, each but the last tells the layer that more of the batch follow.
BatchRun WriteBatch(const std::vector<std::vector<uint8_t>>& cr_messages, bool v_together)
{
    BatchRun v_run;
    net::io_context v_ioc;
    BatchedClient v_client(v_ioc);
    PlainServer v_server(v_ioc);
    if (!Upgrade(v_ioc, v_client, v_server)) {
        return v_run;
    }
    const size_t v_writes_before = v_client.next_layer().next_layer().nwrite();
    size_t v_written = 0;
    bool v_failed = false;
    std::function<void()> v_next = [&] {
        const bool v_more = v_together && v_written + 1 < cr_messages.size();
        v_client.next_layer().BeginMessage(v_more);
        v_client.async_write(net::buffer(cr_messages[v_written]), [&, v_more](beast::error_code v_ec, size_t) {
            if (v_ec || !v_more) {
                v_client.next_layer().EndMessage();
            }
            v_failed = v_failed || static_cast<bool>(v_ec);
            if (!v_ec && ++v_written < cr_messages.size()) {
                v_next();
            }
        });
    };
    v_next();
    v_ioc.run();
    v_run.mv_ok = !v_failed && v_written == cr_messages.size();
    v_run.mv_writes = v_client.next_layer().next_layer().nwrite() - v_writes_before;
    // The service has read nothing: its stream holds the client's bytes as they came.
    v_run.mv_frames = WireFrames(std::string(v_server.next_layer().str()));
    return v_run;
}

} // namespace

TEST(FrameBatchStreamTest, BatchOfMessagesGoesOutInOneWriteFrameForFrameAsWrittenAlone)
{
    struct Case {
        std::vector<size_t> mv_sizes;
        size_t mv_writes_alone;     // writes below when each message goes on its own
        size_t mv_writes_together;  // and when the batch goes together
        const char* cp_why;
    };
    const Case v_cases[] = {
        {std::vector<size_t>(64, 180), 64, 1, "64 refusal answers: one write"},
        {{180}, 1, 1, "a batch of one"},
        {{180, 9000, 180}, 3, 1, "a message of three frames within the batch"},
        {std::vector<size_t>(200, 180), 200, 3, "more than a record: full records, then the rest"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        std::vector<std::vector<uint8_t>> v_messages;
        for (size_t v_i = 0; v_i < cr_case.mv_sizes.size(); ++v_i) {
            std::vector<uint8_t> v_message = Message(cr_case.mv_sizes[v_i]);
            v_message[0] = static_cast<uint8_t>(v_i);  // each message its own
            v_messages.push_back(std::move(v_message));
        }
        const BatchRun v_alone = WriteBatch(v_messages, false);
        const BatchRun v_together = WriteBatch(v_messages, true);
        ASSERT_TRUE(v_alone.mv_ok);
        ASSERT_TRUE(v_together.mv_ok);
        EXPECT_EQ(cr_case.mv_writes_alone, v_alone.mv_writes);
        EXPECT_EQ(cr_case.mv_writes_together, v_together.mv_writes);
        // The same frames (headers and payloads) in the same order: only the writes differ.
        EXPECT_TRUE(v_alone.mv_frames == v_together.mv_frames);
        size_t v_frame = 0;
        for (const std::vector<uint8_t>& cr_message : v_messages) {
            std::string v_payload;
            while (v_frame < v_together.mv_frames.size()) {
                v_payload += v_together.mv_frames[v_frame].mv_payload;
                if ((v_together.mv_frames[v_frame++].mv_first & 0x80) != 0) {
                    break;
                }
            }
            EXPECT_EQ(std::string(cr_message.begin(), cr_message.end()), v_payload);
        }
        EXPECT_EQ(v_frame, v_together.mv_frames.size());
    }
}
