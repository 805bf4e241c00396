// test_ws_wire.cpp
#include "DURedEzo_ServerCommDriverWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DURedEzo_RazirOvEVud;

namespace {
// The int list lets character literals and numbers stand side by side in one message. Each value
// is cut to its low eight bits, so callers keep to 0 to 255.
std::vector<uint8_t> Bytes(std::initializer_list<int> v_list)
{
    std::vector<uint8_t> v_bytes;
    for (int v_value : v_list) {
        v_bytes.push_back(static_cast<uint8_t>(v_value));
    }
    return v_bytes;
}
} // namespace

// Pins the outgoing layout byte by byte: 4 fixed bytes, 16 bytes of key, a 4-byte body length with
// the high byte first, then the body as it is.
TEST(WsWireTest, ReportMessageLayout)
{
    const std::string v_body = R"({"method":"requestSetting"})";
    const ReportHeader v_header = BuildReportHeaderTemplate(FixedString("cam-0001"));
    const std::vector<uint8_t> v_message =
        BuildReportMessage(v_header, v_body.data(), static_cast<uint32_t>(v_body.size()));
    // 24 header bytes plus the 27 of the body. The assertion ends the test here on a shorter
    // message, since the iterators at offset 24 below could otherwise run past its end.
    ASSERT_EQ(51U, v_message.size());
    const std::vector<uint8_t> v_expected_head =
        Bytes({0, 1, 2, 1, 'c', 'a', 'm', '-', '0', '0', '0', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27});
    EXPECT_EQ(v_expected_head, std::vector<uint8_t>(v_message.begin(), v_message.begin() + 24));
    EXPECT_EQ(v_body, std::string(v_message.begin() + 24, v_message.end()));
}

TEST(WsWireTest, UniqueKeyIsCutOrPaddedToSixteenBytes)
{
    struct Case {
        const char* cp_key;
        // A std::string and not a C string, because the expected field can hold zero bytes, at
        // which a C string would end.
        std::string mv_field;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {"", std::string(16, '\0'), "empty key: zero bytes"},
        {"0123456789abcdef", "0123456789abcdef", "exactly 16: no terminator"},
        {"0123456789abcdefXYZ", "0123456789abcdef", "longer: first 16 bytes"},
        {"abc", std::string("abc") + std::string(13, '\0'), "shorter: zero padded"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const ReportHeader v_header = BuildReportHeaderTemplate(FixedString(cr_case.cp_key));
        // The key field takes bytes 4 to 19. A 16-character key fills it completely, so a reader
        // has to go by the width and cannot look for a terminator.
        EXPECT_EQ(cr_case.mv_field, std::string(v_header.begin() + 4, v_header.begin() + 20));
    }
}

TEST(WsWireTest, ClassifyReceivedMessages)
{
    struct Case {
        std::vector<uint8_t> mv_bytes;
        EReceivedKind mv_kind;
        const char* cp_why;
    };
    // A received method message has no key field: its length stands in bytes 4 to 7 and the body
    // starts at byte 8. The 29 must equal the length of the body text, or the message would no
    // longer count as whole.
    const std::vector<uint8_t> v_ptz = [] {
        std::vector<uint8_t> v_bytes = Bytes({0, 1, 2, 1, 0, 0, 0, 29});
        const std::string v_body = R"({"method":"requestReportPtz"})";
        v_bytes.insert(v_bytes.end(), v_body.begin(), v_body.end());
        return v_bytes;
    }();
    // Each short message breaks one rule. The stated length is checked against the bytes that
    // really came: 30 stated with 2 present is too short. With 0xFFFFFFFF stated, a 32-bit sum
    // with the 8 header bytes would wrap to 7 and seem to fit.
    const Case v_cases[] = {
        {v_ptz, EReceivedKind::DirectMethod, "whole method message"},
        {Bytes({0, 2, 2, 1, 0, 0, 0, 0}), EReceivedKind::BadVersion, "version 00 02"},
        {Bytes({0, 1, 3, 1, 0, 0, 0, 0}), EReceivedKind::BadKind, "kind 03 01"},
        {Bytes({0, 1, 2, 2, 0, 0, 0, 0}), EReceivedKind::BadKind, "kind 02 02"},
        {Bytes({0, 1, 0x81, 1, 1, 2, 3, 4, 5, 6, 7, 8}), EReceivedKind::Ack, "0x80 of byte 2 is not tested"},
        {Bytes({0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7}), EReceivedKind::TooShort, "acknowledgement of 11 bytes"},
        {Bytes({0, 1, 2, 1, 0, 0}), EReceivedKind::TooShort, "method header cut"},
        {Bytes({0, 1, 2, 1, 0, 0, 0, 30, '{', '}'}), EReceivedKind::TooShort, "body shorter than stated"},
        {Bytes({0, 1, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}), EReceivedKind::TooShort, "huge stated length"},
        {Bytes({0}), EReceivedKind::TooShort, "one byte"},
        {Bytes({}), EReceivedKind::TooShort, "nothing"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cr_case.mv_bytes.data(), cr_case.mv_bytes.size());
        EXPECT_EQ(static_cast<int>(cr_case.mv_kind), static_cast<int>(v_info.mv_kind));
    }
    // The table checks only the kind, so the place of the body is checked here on the whole
    // message.
    const ReceivedMessageInfo v_info = ClassifyReceivedMessage(v_ptz.data(), v_ptz.size());
    EXPECT_EQ(8U, v_info.mv_body_offset);
    EXPECT_EQ(29U, v_info.mv_body_length);
}

// MatchFileAck gives -1 for a match, otherwise the index of the differing byte within the
// acknowledgement, not within the file message.
TEST(WsWireTest, AcknowledgementMatching)
{
    std::vector<uint8_t> v_file(60, 0);
    v_file[0] = 0x00;
    v_file[1] = 0x01;
    v_file[2] = 0x81;  // not live
    v_file[3] = 0x01;
    for (int v_i = 0; v_i < 8; ++v_i) {
        // The capture time lies in bytes 28 to 35 of the file message and comes back in bytes 4 to
        // 11 of the acknowledgement. Eight different values make a shifted or reversed comparison
        // show up.
        v_file[28 + static_cast<size_t>(v_i)] = static_cast<uint8_t>(0x10 + v_i);
    }
    const AckBytes v_good{0x00, 0x01, 0x01, 0x01, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    EXPECT_EQ(-1, MatchFileAck(v_good, v_file.data(), v_file.size()));
    struct Case {
        size_t mv_byte;
        int mv_index;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {2, 2, "the not-live bit is cleared in an acknowledgement, not kept"},
        {3, 3, "another kind"},
        {11, 11, "another capture time"},
        {4, 4, "first time byte"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        AckBytes v_ack = v_good;
        // Byte 2 gets its high bit flipped, from 0x01 to 0x81. That equals the file's own byte and
        // must still be refused. The other bytes change in their lowest bit, such as 0x17 to 0x16
        // at index 11.
        v_ack[cr_case.mv_byte] ^= cr_case.mv_byte == 2 ? 0x80 : 0x01;
        EXPECT_EQ(cr_case.mv_index, MatchFileAck(v_ack, v_file.data(), v_file.size()));
    }
}

TEST(WsWireTest, HexDumpAndQueryMask)
{
    const uint8_t v_bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ("00 AB 7F", HexDump(v_bytes, sizeof(v_bytes)));
    EXPECT_EQ("", HexDump(v_bytes, 0));
    const std::string v_text = R"({"url":"https://s.example/up?sig=abc&k=1","m":"a?b"})";
    // The mask runs from the question mark to the closing quote, so the JSON around it stays
    // whole. It applies to any string value, not only to addresses: "a?b" becomes "a?***".
    EXPECT_EQ(R"({"url":"https://s.example/up?***","m":"a?***"})", MaskQueryParts(v_text.data(), v_text.size()));
}
