// DURedEzo_GwStatusFileIO.cpp
// The gateway status file: lines "<name>=<text>\n" in byte order of the names, REQUEST
// and the items of its configuration, nothing else. Written whole (temporary file, rename)
// so that the host never sees a part; read back by ParseFile / ReadFromFile. No fsync: the
// host takes and deletes the file at once, and a request lost to a power loss is made
// again by the next start; the writes come at the pace of the service's methods.
#include "DURedEzo_GwStatusFile.h"

#include <string>
#include <vector>

#include "DURedEzo_File.h"
#include "DURedEzo_FileQuickWrite.h"
#include "DURedEzo_Log.h"

namespace DURedEzo_Common {

using DURedEzo_RazirOvEVud::FilePath;
using DURedEzo_RazirOvEVud::WriteWholeDataWithoutSync;
using DURedEzo_RazirOvEVud::WriteLog;

namespace {

FixedString makeText(const char* cp_text, size_t v_length)
{
    return v_length == 0 ? FixedString() : FixedString(cp_text, static_cast<uint32_t>(v_length));
}

// A text as one line: CR and LF become a blank, so no value adds a line of its own.
void appendOneLine(std::string& r_out, const FixedString& cr_text)
{
    const size_t v_start = r_out.size();
    r_out.append(cr_text.GetString(), cr_text.GetLength());
    for (size_t v_i = v_start; v_i < r_out.size(); ++v_i) {
        if (r_out[v_i] == '\r' || r_out[v_i] == '\n') {
            r_out[v_i] = ' ';
        }
    }
}

bool isLineEnd(char v_char)
{
    return v_char == '\n' || v_char == '\r';
}

} // namespace

bool GwStatus::BuildFileText(FixedString& r_text) const
{
    if (!FindItem(GwStsName_REQUEST)) {
        return false;
    }
    const RequestConfig& cr_config = GetRequestConfigs()->at(GetRequest()); // out_of_range: no configuration
    StatusTextTable v_table;
    FindItem(GwStsName_REQUEST)->AddToTable(v_table);
    for (const FixedString& cr_name : cr_config.GetItemNames()) {
        const std::shared_ptr<const GwStsItem> p_item = FindItem(cr_name);
        if (!p_item || !p_item->AddToTable(v_table)) {
            return false;
        }
    }
    std::string v_text;
    for (const auto& cr_entry : v_table) {
        const size_t v_line_start = v_text.size();
        v_text.append(cr_entry.first.GetString(), cr_entry.first.GetLength());
        v_text.push_back('=');
        appendOneLine(v_text, cr_entry.second);
        DUREDEZO_LOG_AS(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "WriteToFile", "%s", v_text.c_str() + v_line_start);
        v_text.push_back('\n');
    }
    r_text = makeText(v_text.data(), v_text.size());
    return true;
}

bool GwStatus::WriteToFile(const FixedString& cr_path) const
{
    FixedString v_text;
    if (!BuildFileText(v_text)) {
        return false;
    }
    try {
        const FilePath v_path(cr_path);
        WriteWholeDataWithoutSync(v_path, v_text.GetString(), v_text.GetLength());
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_DEBUG, "Cannot write to the status file.(%s)", cr_e.what());
        return false;
    }
    return true;
}

void GwStatus::GwStsItem::ParseText(StatusTextTable& r_table, const char* cp_text, size_t v_length)
{
    StatusTextTable v_table;
    size_t v_pos = 0;
    while (v_pos < v_length) {
        if (isLineEnd(cp_text[v_pos])) {
            ++v_pos; // line feeds, CR LF pairs, lone CRs and blank lines separate lines
            continue;
        }
        const size_t v_line = v_pos;
        size_t v_equal = v_line + 1; // the first character always belongs to the key
        while (v_equal < v_length && cp_text[v_equal] != '=' && !isLineEnd(cp_text[v_equal])) {
            ++v_equal;
        }
        if (v_equal >= v_length) {
            DUREDEZO_LOG_AS(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "ParseFile",
                            "[GwStatus::GwStsItem::ParseFile] An unexpected file end during searching '='.");
            break;
        }
        if (isLineEnd(cp_text[v_equal])) {
            DUREDEZO_LOG_AS(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "ParseFile",
                            "[GwStatus::GwStsItem::ParseFile] An unexpected line end during searching '='.");
            v_pos = v_equal + 1;
            continue;
        }
        size_t v_end = v_equal + 1;
        while (v_end < v_length && !isLineEnd(cp_text[v_end])) {
            ++v_end;
        }
        v_table[makeText(cp_text + v_line, v_equal - v_line)] = makeText(cp_text + v_equal + 1, v_end - v_equal - 1);
        v_pos = v_end;
    }
    r_table.swap(v_table);
}

bool GwStatus::GwStsItem::ParseFile(StatusTextTable& r_table, const FixedString& cr_path)
{
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Enter] GwStatus::GwStsItem::ParseFile(<table>, \"%s\")",
                 cr_path.GetString());
    std::vector<uint8_t> v_data;
    try {
        const FilePath v_path(cr_path);
        v_path.ReadWholeData(v_data);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_ERROR,
                     "[GwStatus::GwStsItem::ParseFile] Cannot read status file.(%s)",
                     cr_e.what());
        DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatus::GwStsItem::ParseFile() => false");
        return false;
    }
    const std::string v_text(v_data.begin(), v_data.end());
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_DEBUG,
                 "[GwStatus::GwStsItem::ParseFile] The data text of the GW Status File:\n---\n%s\n---", v_text.c_str());
    ParseText(r_table, v_text.data(), v_text.size());
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatus::GwStsItem::ParseFile() => true");
    return true;
}

bool GwStatus::ReadFromFile(const FixedString& cr_path)
{
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Enter] GwStatus::ReadFromFile(\"%s\")", cr_path.GetString());
    StatusTextTable v_table;
    if (!GwStsItem::ParseFile(v_table, cr_path)) {
        DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatus::ReadFromFile() => false");
        return false;
    }
    mv_items.clear();
    for (const auto& cr_prototype : *GetItemPrototypes()) {
        std::shared_ptr<GwStsItem> p_item = cr_prototype.second->Clone();
        if (p_item->LoadFromTable(v_table)) {
            DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[GwStatus::ReadFromFile] Detected %s=%s",
                         cr_prototype.first.GetString(), p_item->ToString().GetString());
            mv_items[cr_prototype.first] = p_item;
        }
    }
    bool v_complete = false;
    for (const auto& cr_config : *GetRequestConfigs()) {
        // Every configuration is asked, so a request that lacks items logs each of them.
        if (cr_config.second.CheckItemsExist(*this)) {
            v_complete = true;
        }
    }
    DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_TRACE, "[Exit ] GwStatus::ReadFromFile() => %s",
                 v_complete ? "true" : "false");
    return v_complete;
}

} // namespace DURedEzo_Common
