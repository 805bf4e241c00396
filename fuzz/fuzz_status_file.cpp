// fuzz_status_file.cpp
// The gateway status file reader: scanning a text into name/value pairs and loading the
// record's items from them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "DURedEzo_GwStatusFile.h"
#include "DURedEzo_Log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    DURedEzo_RazirOvEVud::LogThreshold.store(0); // no log lines: keep the run fast
    using DURedEzo_Common::GwStatus;
    DURedEzo_Common::StatusTextTable v_table;
    GwStatus::GwStsItem::ParseText(v_table, reinterpret_cast<const char*>(cp_data), v_size);
    GwStatus v_status;
    for (const auto& cr_prototype : *GwStatus::GetItemPrototypes()) {
        std::shared_ptr<GwStatus::GwStsItem> p_item = cr_prototype.second->Clone();
        if (p_item->LoadFromTable(v_table)) {
            v_status.GetItem(cr_prototype.first) = p_item;
        }
    }
    for (const auto& cr_config : *GwStatus::GetRequestConfigs()) {
        cr_config.second.CheckItemsExist(v_status);
    }
    DURedEzo_Common::FixedString v_text;
    try {
        v_status.BuildFileText(v_text);
    } catch (const std::out_of_range&) {
        // a record whose REQUEST has no configuration ("(NONE)")
    }
    return 0;
}
