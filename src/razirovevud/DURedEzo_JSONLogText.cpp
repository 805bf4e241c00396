// DURedEzo_JSONLogText.cpp
#include "DURedEzo_JSONLogText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include <json-c/json.h>

#include "DURedEzo_JSON.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_ServerCommDriverWire.h"
#include "DURedEzo_UrlText.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct JsonPut {
    void operator()(json_object* p_value) const { json_object_put(p_value); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

std::string MaskedText(const char* cp_text, size_t v_length)
{
    const std::string v_text(cp_text, v_length);
    if (v_text.find("://") != std::string::npos) {
        return AddressForLog(v_text);
    }
    const size_t v_query = v_text.find('?');
    if (v_query != std::string::npos) {
        return v_text.substr(0, v_query) + "?***";
    }
    return v_text;
}

// Writes the masked text of a tree, and hands it to a sink in pieces when there is one.
// The escapes are json-c's (so that a text reads as the client writes it): the quote, the
// backslash, \b \f \n \r \t, other control bytes as \u00xx, everything else as it is.
class MaskedWriter
{
public:
    // v_piece: the size of the pieces handed to *cp_sink (null: the text is kept whole).
    MaskedWriter(size_t v_piece, const MaskedTextSink* cp_sink) : mv_piece(v_piece), mp_sink(cp_sink) {}

    void Write(json_object* p_value, size_t v_depth = 0)
    {
        if (v_depth > MAX_DEPTH) {
            Put("null");  // beyond any parser's nesting limit
            return;
        }
        switch (json_object_get_type(p_value)) {
        case json_type_null:
            Put("null");
            break;
        case json_type_boolean:
            Put(json_object_get_boolean(p_value) ? "true" : "false");
            break;
        case json_type_int:
            PutInteger(p_value);
            break;
        case json_type_double:
            PutFraction(json_object_get_double(p_value));
            break;
        case json_type_string:
            PutText(json_object_get_string(p_value), static_cast<size_t>(json_object_get_string_len(p_value)));
            break;
        case json_type_object:
            WriteObject(p_value, v_depth);
            break;
        case json_type_array:
            WriteArray(p_value, v_depth);
            break;
        }
        Deliver(false);
    }

    // Hands the rest to the sink; returns the whole text when there is none.
    std::string Finish()
    {
        Deliver(true);
        return std::move(mv_text);
    }

private:
    static constexpr size_t MAX_DEPTH = 1024;

    void WriteObject(json_object* p_value, size_t v_depth)
    {
        Put("{");
        bool v_first = true;
        json_object_object_foreach(p_value, cp_key, p_member)
        {
            Put(v_first ? "" : ",");
            v_first = false;
            PutText(cp_key, std::char_traits<char>::length(cp_key));
            Put(":");
            Write(p_member, v_depth + 1);
        }
        Put("}");
    }

    void WriteArray(json_object* p_value, size_t v_depth)
    {
        Put("[");
        const size_t v_count = json_object_array_length(p_value);
        for (size_t v_i = 0; v_i < v_count; ++v_i) {
            Put(v_i == 0 ? "" : ",");
            Write(json_object_array_get_idx(p_value, v_i), v_depth + 1);
        }
        Put("]");
    }

    void Put(const char* cp_text) { mv_text.append(cp_text); }

    void PutInteger(json_object* p_value)
    {
        char v_text[32];
        const int64_t v_number = json_object_get_int64(p_value);
        if (v_number == INT64_MAX) {  // json-c clamps a larger unsigned value here
            std::snprintf(v_text, sizeof(v_text), "%llu", static_cast<unsigned long long>(json_object_get_uint64(p_value)));
        } else {
            std::snprintf(v_text, sizeof(v_text), "%lld", static_cast<long long>(v_number));
        }
        Put(v_text);
    }

    // As the JSON module writes a fraction.
    void PutFraction(double v_number)
    {
        char v_text[64];
        std::snprintf(v_text, sizeof(v_text), "%1.17g", v_number == 0.0 ? 0.0 : v_number);
        Put(v_text);
    }

    // A string value or member name: masked, then escaped.
    void PutText(const char* cp_text, size_t v_length)
    {
        static const char sv_hex[] = "0123456789abcdef";
        const std::string v_masked = MaskedText(cp_text, v_length);
        mv_text.push_back('"');
        size_t v_plain = 0;  // start of the run of bytes written as they are
        for (size_t v_i = 0; v_i < v_masked.size(); ++v_i) {
            const unsigned char v_byte = static_cast<unsigned char>(v_masked[v_i]);
            const char* cp_short = nullptr;
            switch (v_byte) {
            case '"': cp_short = "\\\""; break;
            case '\\': cp_short = "\\\\"; break;
            case '\b': cp_short = "\\b"; break;
            case '\f': cp_short = "\\f"; break;
            case '\n': cp_short = "\\n"; break;
            case '\r': cp_short = "\\r"; break;
            case '\t': cp_short = "\\t"; break;
            default: break;
            }
            if (cp_short == nullptr && v_byte >= 0x20) {
                continue;
            }
            mv_text.append(v_masked, v_plain, v_i - v_plain);
            v_plain = v_i + 1;
            if (cp_short != nullptr) {
                mv_text.append(cp_short);
            } else {
                const char v_escape[] = {'\\', 'u', '0', '0', sv_hex[v_byte >> 4], sv_hex[v_byte & 0x0F]};
                mv_text.append(v_escape, sizeof(v_escape));
            }
        }
        mv_text.append(v_masked, v_plain, std::string::npos);
        mv_text.push_back('"');
    }

    // Hands the full pieces to the sink (with v_all, the rest too), each cut before a byte
    // that goes on a UTF-8 sequence.
    void Deliver(bool v_all)
    {
        if (mp_sink == nullptr || (!v_all && mv_text.size() < mv_piece)) {
            return;
        }
        size_t v_from = 0;
        while (mv_text.size() - v_from >= mv_piece && mv_piece > 0) {
            size_t v_cut = v_from + mv_piece;
            for (int v_back = 0; v_back < 3 && v_cut < mv_text.size() && v_cut > v_from + 1 &&
                                 (static_cast<unsigned char>(mv_text[v_cut]) & 0xC0) == 0x80;
                 ++v_back) {
                --v_cut;
            }
            (*mp_sink)(mv_text.substr(v_from, v_cut - v_from));
            v_from = v_cut;
        }
        if (v_all && v_from < mv_text.size()) {
            (*mp_sink)(mv_text.substr(v_from));
            v_from = mv_text.size();
        }
        mv_text.erase(0, v_from);
    }

    const size_t mv_piece;
    const MaskedTextSink* const mp_sink;  // borrowed for the writer's life
    std::string mv_text;                  // written and not yet handed on
};

// The tree of a whole text, parsed strictly with its UTF-8 checked; null when it does not
// parse (and for the text "null", which has nothing to show).
json_object* ParseForLog(const char* cp_text, size_t v_size)
{
    if (cp_text == nullptr || v_size == 0 || v_size >= static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    json_tokener* p_tokener = json_tokener_new_ex(Limits::JSON_MAX_NESTING);
    if (p_tokener == nullptr) {
        return nullptr;
    }
    json_tokener_set_flags(p_tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    JsonPtr p_root(json_tokener_parse_ex(p_tokener, cp_text, static_cast<int>(v_size)));
    if (!p_root && json_tokener_get_error(p_tokener) == json_tokener_continue) {
        p_root.reset(json_tokener_parse_ex(p_tokener, " ", 1)); // a number at the very end
    }
    const bool v_parsed = json_tokener_get_error(p_tokener) == json_tokener_success;
    json_tokener_free(p_tokener);
    return v_parsed ? p_root.release() : nullptr;
}

} // namespace

std::string JsonNotShownForLog(size_t v_size)
{
    return "(not shown: " + std::to_string(v_size) + " bytes that are not JSON)";
}

std::string MaskJsonTextForLog(const char* cp_text, size_t v_size)
{
    const JsonPtr p_root(ParseForLog(cp_text, v_size));
    if (!p_root) {
        return JsonNotShownForLog(v_size);
    }
    MaskedWriter v_writer(0, nullptr);
    v_writer.Write(p_root.get());
    return v_writer.Finish();
}

void MaskJsonTextForLog(const char* cp_text, size_t v_size, size_t v_piece, const MaskedTextSink& cr_sink)
{
    const JsonPtr p_root(ParseForLog(cp_text, v_size));
    if (!p_root) {
        cr_sink(JsonNotShownForLog(v_size));
        return;
    }
    MaskedWriter v_writer(v_piece, &cr_sink);
    v_writer.Write(p_root.get());
    v_writer.Finish();
}

void MaskJsonTreeForLog(const JSONValueBase& cr_value, size_t v_piece, const MaskedTextSink& cr_sink)
{
    MaskedWriter v_writer(v_piece, &cr_sink);
    v_writer.Write(cr_value.GetJsonValue());
    v_writer.Finish();
}

std::string MaskJsonTreeForLog(const JSONValueBase& cr_value)
{
    MaskedWriter v_writer(0, nullptr);
    v_writer.Write(cr_value.GetJsonValue());
    return v_writer.Finish();
}

std::string MaskTextValueForLog(const char* cp_text, size_t v_length)
{
    return cp_text != nullptr ? MaskedText(cp_text, v_length) : std::string();
}

std::string MaskReceivedMessageForLog(const uint8_t* cp_data, size_t v_size)
{
    if (cp_data == nullptr || v_size == 0) {
        return std::string();
    }
    const ReceivedMessageInfo v_info = ClassifyReceivedMessage(cp_data, v_size);
    const char* cp_bytes = reinterpret_cast<const char*>(cp_data);
    switch (v_info.mv_kind) {
    case EReceivedKind::Ack:
        return std::string(cp_bytes, v_size);
    case EReceivedKind::DirectMethod:
        return std::string(cp_bytes, v_info.mv_body_offset) +
               MaskJsonTextForLog(cp_bytes + v_info.mv_body_offset, v_info.mv_body_length);
    default:
        return std::string(cp_bytes, v_size < 4 ? v_size : 4);
    }
}

std::string MaskSentReportForLog(const uint8_t* cp_data, size_t v_size)
{
    if (cp_data == nullptr || v_size <= WS_REPORT_HEADER_SIZE) {
        return cp_data != nullptr ? std::string(reinterpret_cast<const char*>(cp_data), v_size) : std::string();
    }
    const char* cp_bytes = reinterpret_cast<const char*>(cp_data);
    return std::string(cp_bytes, WS_REPORT_HEADER_SIZE) +
           MaskJsonTextForLog(cp_bytes + WS_REPORT_HEADER_SIZE, v_size - WS_REPORT_HEADER_SIZE);
}

} // namespace DURedEzo_RazirOvEVud
