// fuzz_settings_file.cpp
// The settings files: decryption of the file's bytes and the key/value line reader.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_SettingMng.h"
#include "DURedEzo_SettingMngCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* cp_data, size_t v_size)
{
    using namespace DURedEzo_RazirOvEVud;
    LogThreshold.store(0); // no log lines: keep the run fast
    SettingsTextMap v_map;
    ParseSettingsText(v_size == 0 ? FixedString() : FixedString(reinterpret_cast<const char*>(cp_data),
                                                                 static_cast<uint32_t>(v_size)),
                      v_map);
    const std::vector<uint8_t> v_bytes(cp_data, cp_data + v_size);
    FixedString v_plain;
    try {
        if (Decrypt(v_plain, v_bytes)) {
            ParseSettingsText(v_plain, v_map);
        }
    } catch (const std::exception&) {
        // a file that is not ours: the callers treat it as unreadable
    }
    FaultReportQueue::ClearForTest();
    return 0;
}
