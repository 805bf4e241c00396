// DURedEzo_ServerCommDriverDump.cpp
#include "DURedEzo_ServerCommDriverDump.h"

#include <string>

#include "DURedEzo_JSONLogText.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_ServerCommDriverWire.h"

namespace DURedEzo_RazirOvEVud {

namespace {

const char* const RECEIVED_TITLE = "[Received Data from File Server] ---";
const char* const RECEIVED_END = "--- [Received Data from File Server]";
const char* const SENT_TITLE = "[Sending Data] ---";
const char* const SENT_END = "--- [Sending Data]";

// The hex lines of one dump: the bytes that come first (a header) go with the first piece.
class HexLines
{
public:
    explicit HexLines(std::string v_head) : mv_head(std::move(v_head)) {}

    void operator()(const std::string& cr_piece)
    {
        if (!mv_head.empty()) {
            mv_head += cr_piece;
            Line(mv_head);
            mv_head.clear();
            return;
        }
        Line(cr_piece);
    }

    // The head alone when no piece came.
    void Finish()
    {
        if (!mv_head.empty()) {
            Line(mv_head);
            mv_head.clear();
        }
    }

private:
    static void Line(const std::string& cr_bytes)
    {
        DUREDEZO_LOG(LOG_LV_TRACE, "%s",
                     HexDump(reinterpret_cast<const uint8_t*>(cr_bytes.data()), cr_bytes.size()).c_str());
    }

    std::string mv_head;  // the bytes not yet shown that come before the pieces
};

// The hex lines of bytes that are shown as they are.
void BytesLines(const std::string& cr_bytes)
{
    HexLines v_lines{std::string()};
    for (size_t v_from = 0; v_from < cr_bytes.size(); v_from += Limits::LOG_DUMP_PIECE_BYTES) {
        v_lines(cr_bytes.substr(v_from, Limits::LOG_DUMP_PIECE_BYTES));
    }
}

} // namespace

bool DumpsLogged()
{
    return IsLogLevelEnabled(LOG_LV_TRACE);
}

void LogReceivedMessageDump(const uint8_t* cp_data, size_t v_size)
{
    if (!DumpsLogged()) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", RECEIVED_TITLE);
    BytesLines(MaskReceivedMessageForLog(cp_data, v_size));
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", RECEIVED_END);
}

void LogReceivedMethodDump(const uint8_t* cp_data, size_t v_header_size, size_t v_body_size, bool v_parsed,
                           const JSONValueBase* cp_tree)
{
    if (!DumpsLogged()) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", RECEIVED_TITLE);
    HexLines v_lines(std::string(reinterpret_cast<const char*>(cp_data), v_header_size));
    const MaskedTextSink v_sink = [&v_lines](const std::string& cr_piece) { v_lines(cr_piece); };
    if (cp_tree != nullptr) {
        MaskJsonTreeForLog(*cp_tree, Limits::LOG_DUMP_PIECE_BYTES, v_sink);
    } else if (v_parsed) {
        MaskJsonTextForLog(reinterpret_cast<const char*>(cp_data) + v_header_size, v_body_size,
                           Limits::LOG_DUMP_PIECE_BYTES, v_sink);
    } else if (v_body_size > 0) {
        v_sink(JsonNotShownForLog(v_body_size));
    }
    v_lines.Finish();
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", RECEIVED_END);
}

void LogSentReportDump(const std::vector<uint8_t>& cr_message)
{
    if (!DumpsLogged()) {
        return;
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", SENT_TITLE);
    if (cr_message.size() <= WS_REPORT_HEADER_SIZE) {
        BytesLines(std::string(cr_message.begin(), cr_message.end()));
    } else {
        HexLines v_lines(std::string(cr_message.begin(), cr_message.begin() + WS_REPORT_HEADER_SIZE));
        MaskJsonTextForLog(reinterpret_cast<const char*>(cr_message.data()) + WS_REPORT_HEADER_SIZE,
                           cr_message.size() - WS_REPORT_HEADER_SIZE, Limits::LOG_DUMP_PIECE_BYTES,
                           [&v_lines](const std::string& cr_piece) { v_lines(cr_piece); });
        v_lines.Finish();
    }
    DUREDEZO_LOG(LOG_LV_TRACE, "%s", SENT_END);
}

void LogMaskedJsonLines(const char* cp_label, const char* cp_text, size_t v_size, const JSONValueBase* cp_tree)
{
    if (!DumpsLogged()) {
        return;
    }
    bool v_first = true;
    const MaskedTextSink v_sink = [cp_label, &v_first](const std::string& cr_piece) {
        DUREDEZO_LOG(LOG_LV_TRACE, "%s%s%s", cp_label, v_first ? "" : "(continued) ", cr_piece.c_str());
        v_first = false;
    };
    if (cp_tree != nullptr) {
        MaskJsonTreeForLog(*cp_tree, Limits::LOG_DUMP_PIECE_BYTES, v_sink);
    } else {
        MaskJsonTextForLog(cp_text, v_size, Limits::LOG_DUMP_PIECE_BYTES, v_sink);
    }
}

} // namespace DURedEzo_RazirOvEVud
