// DURedEzo_ServerCommDriverWire.cpp
#include "DURedEzo_ServerCommDriverWire.h"

#include <algorithm>
#include <cstring>

namespace DURedEzo_RazirOvEVud {

namespace {
// Builds and reads the binary messages of the control channel without keeping any state. For
// sending, a header template is made once from the unique key, and each message copies it and adds
// its body length and body. For receiving, the version is checked first, then the acknowledgement
// kind, then the direct method, so a later test can rely on the earlier ones. A stored
// acknowledgement is compared byte by byte with the file message it should answer. Two text
// helpers prepare bytes and addresses for the logs.
constexpr uint8_t KIND_HIGH_REPORT = 0x02;
constexpr uint8_t KIND_LOW_REPORT = 0x01;
} // namespace

ReportHeader BuildReportHeaderTemplate(const FixedString& cr_unique_key)
{
    ReportHeader v_header{};
    v_header[0] = 0x00;
    v_header[1] = 0x01;
    v_header[2] = KIND_HIGH_REPORT;
    v_header[3] = KIND_LOW_REPORT;
    // Without the cap a longer key would run into the length field: a 20-character key keeps 16,
    // filling bytes 4..19.
    const size_t v_key_length = std::min<size_t>(cr_unique_key.GetLength(), WS_UNIQUE_KEY_SIZE);
    std::memcpy(v_header.data() + 4, cr_unique_key.GetString(), v_key_length);
    return v_header;
}

std::vector<uint8_t> BuildReportMessage(const ReportHeader& cr_template, const char* cp_body, uint32_t v_body_length)
{
    std::vector<uint8_t> v_message(WS_REPORT_HEADER_SIZE + v_body_length);
    std::memcpy(v_message.data(), cr_template.data(), WS_REPORT_HEADER_SIZE);
    v_message[20] = static_cast<uint8_t>(v_body_length >> 24);
    v_message[21] = static_cast<uint8_t>(v_body_length >> 16);
    v_message[22] = static_cast<uint8_t>(v_body_length >> 8);
    v_message[23] = static_cast<uint8_t>(v_body_length);
    if (v_body_length > 0 && cp_body != nullptr) {
        std::memcpy(v_message.data() + WS_REPORT_HEADER_SIZE, cp_body, v_body_length);
    }
    return v_message;
}

uint32_t ReadBE32(const uint8_t* cp_data)
{
    return (static_cast<uint32_t>(cp_data[0]) << 24) | (static_cast<uint32_t>(cp_data[1]) << 16) |
           (static_cast<uint32_t>(cp_data[2]) << 8) | static_cast<uint32_t>(cp_data[3]);
}

ReceivedMessageInfo ClassifyReceivedMessage(const uint8_t* cp_data, size_t v_size)
{
    ReceivedMessageInfo v_info;
    if (cp_data == nullptr || v_size < 4) {
        // Too short even for version and kind: nothing can be told about it.
        if (v_size >= 2 && (cp_data[0] != 0x00 || cp_data[1] != 0x01)) {
            v_info.mv_kind = EReceivedKind::BadVersion;
        }
        return v_info;
    }
    if (cp_data[0] != 0x00 || cp_data[1] != 0x01) {
        v_info.mv_kind = EReceivedKind::BadVersion;
        return v_info;
    }
    // An acknowledgement carries a file kind with the top bits cleared: byte 2 has none
    // of the bits 0x7E (the bit 0x80 is not tested).
    if ((cp_data[2] & 0x7E) == 0) {
        // The mask lets 0x00, 0x01, 0x80 and 0x81 through, while the 0x02 of a direct method fails
        // it and goes on to the next test.
        v_info.mv_kind = v_size >= WS_ACK_SIZE ? EReceivedKind::Ack : EReceivedKind::TooShort;
        return v_info;
    }
    if (cp_data[2] == KIND_HIGH_REPORT && cp_data[3] == KIND_LOW_REPORT) {
        if (v_size < WS_METHOD_HEADER_SIZE) {
            return v_info;
        }
        const uint32_t v_length = ReadBE32(cp_data + 4);
        // The subtraction cannot wrap, since the size is at least 8 here. With 20 bytes received,
        // a stated length of 12 passes and 13 stays TooShort; bytes beyond the stated body are
        // tolerated.
        if (static_cast<uint64_t>(v_length) > v_size - WS_METHOD_HEADER_SIZE) {
            return v_info;
        }
        v_info.mv_kind = EReceivedKind::DirectMethod;
        v_info.mv_body_offset = WS_METHOD_HEADER_SIZE;
        v_info.mv_body_length = v_length;
        return v_info;
    }
    v_info.mv_kind = EReceivedKind::BadKind;
    return v_info;
}

int MatchFileAck(const AckBytes& cr_ack, const uint8_t* cp_message, size_t v_message_size)
{
    if (cp_message == nullptr || v_message_size < WS_FILE_HEADER_SIZE) {
        return 0;
    }
    for (int v_i = 0; v_i < 4; ++v_i) {
        // Only the sent byte is masked: 0x81 in the message must come back as 0x01.
        if (cr_ack[static_cast<size_t>(v_i)] != (cp_message[v_i] & 0x7F)) {
            return v_i;
        }
    }
    for (int v_j = 0; v_j < 8; ++v_j) {
        // Acknowledgement bytes 4..11 stand against message bytes 28..35; a difference at message
        // byte 31 returns 7.
        if (cr_ack[static_cast<size_t>(4 + v_j)] != cp_message[WS_FILE_CAPTURE_TIME_OFFSET + static_cast<size_t>(v_j)]) {
            return 4 + v_j;
        }
    }
    return -1;
}

std::string HexDump(const uint8_t* cp_data, size_t v_size)
{
    static const char sv_digits[] = "0123456789ABCDEF";
    std::string v_text;
    if (cp_data == nullptr || v_size == 0) {
        return v_text;
    }
    v_text.reserve(v_size * 3);
    for (size_t v_i = 0; v_i < v_size; ++v_i) {
        if (v_i > 0) {
            v_text.push_back(' ');
        }
        v_text.push_back(sv_digits[cp_data[v_i] >> 4]);
        v_text.push_back(sv_digits[cp_data[v_i] & 0x0F]);
    }
    return v_text;
}

std::string MaskQueryParts(const char* cp_text, size_t v_size)
{
    std::string v_masked;
    if (cp_text == nullptr) {
        return v_masked;
    }
    v_masked.reserve(v_size);
    bool v_in_query = false;
    for (size_t v_i = 0; v_i < v_size; ++v_i) {
        const char v_char = cp_text[v_i];
        if (v_in_query) {
            if (v_char != '"') {
                continue;
            }
            // The closing quote ends the masking and is itself kept, so "a?b=1" in quotes becomes
            // "a?***" in quotes.
            v_in_query = false;
        } else if (v_char == '?') {
            v_masked += "?***";
            v_in_query = true;
            continue;
        }
        v_masked.push_back(v_char);
    }
    return v_masked;
}

} // namespace DURedEzo_RazirOvEVud
