// DURedEzo_Customize.cpp
// The built-in values of this build.
#include "DURedEzo_Customize.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct CustomizePair {
    const char* cp_key;
    const char* cp_value;
};

// In this order; a key given twice keeps the later value. Ends with a null key.
const CustomizePair cv_builtin_table[] = {
    {"SoftVer", "2.1.0-ze12"},
    {"OSSLicense", "license"},
    {"TSFileLimitCnt", "130"},
    {"JPGSnapLimitCnt", "100"},
    {"JPGEventLimitCnt", "10"},
    {"UploadFileMaxCnt", "10"},
    {"GSTFrzJudgeSec", "5"},
    {"CameraCategory", "Axis"},
    {nullptr, nullptr},
};

// Builds the table during static initialisation, so it is complete before main.
const bool sv_customize_built = static_cast<bool>(Customize::GetInstance());

} // namespace

Customize::Customize()
{
    for (const CustomizePair* cp_pair = cv_builtin_table; cp_pair->cp_key != nullptr; ++cp_pair) {
        mv_map[FixedString(cp_pair->cp_key)] = FixedString(cp_pair->cp_value);
    }
}

const std::shared_ptr<const Customize>& Customize::GetInstance()
{
    // Function-local: safe against first use from another unit's static initialiser.
    static const std::shared_ptr<const Customize> sp_instance(new Customize());
    (void)sv_customize_built;
    return sp_instance;
}

FixedString Customize::GetCustomizeValue(const FixedString& cr_key)
{
    const std::map<FixedString, FixedString>& cr_map = GetInstance()->mv_map;
    const auto v_it = cr_map.find(cr_key);
    return v_it == cr_map.end() ? FixedString() : v_it->second;
}

} // namespace DURedEzo_RazirOvEVud
