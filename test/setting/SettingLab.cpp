// SettingLab.cpp
#include "setting/SettingLab.h"

#include "DURedEzo_H264PipelineStopper.h"
#include "DURedEzo_JSON.h"

namespace settinglab {

namespace {

// Longest wait for the teardowns left to the helpers once the camera's stream has ended
// (the camera source gives up a connection that no longer answers within 20 s).
constexpr int TEARDOWNS_END_WAIT_MS = 30000;

} // namespace

// Waits until no teardown is running and none is queued; a queued one has yet to run, so both
// counts must be zero. A timeout is recorded as a test failure, and destruction goes on.
PipelineTeardownsEnd::~PipelineTeardownsEnd()
{
    const H264PipelineStopper& r_stopper = H264PipelineStopper::Shared();
    EXPECT_TRUE(testsupport::WaitUntil([&r_stopper] { return r_stopper.RunningCount() == 0 && r_stopper.QueuedCount() == 0; },
                                       TEARDOWNS_END_WAIT_MS))
        << "a pipeline teardown still runs after the lab has ended";
}

// The index is zero-based and counts only requests with the given action. An empty string can mean
// no array, too few matches, or a match without a string body.
std::string SettingLab::CameraRequestBody(const std::string& cr_action, size_t v_index)
{
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(FixedString(Camera().Requests().c_str()));
    const auto* p_list = dynamic_cast<const JSONValue_Array*>(p_root.get());
    if (p_list == nullptr) {
        return std::string();
    }
    size_t v_seen = 0;
    for (uint32_t v_i = 0; v_i < p_list->GetCount(); ++v_i) {
        const auto p_entry = std::dynamic_pointer_cast<JSONValue_Object>(p_list->GetValue(v_i));
        if (!p_entry) {
            continue;
        }
        const auto p_action = std::dynamic_pointer_cast<JSONValue_String>(p_entry->GetValue("action"));
        // The counter advances only on a matching action: for index 1 the first match compares 0
        // and is passed over, the second compares 1.
        if (p_action && cr_action == p_action->GetValue() && v_seen++ == v_index) {
            const auto p_body = std::dynamic_pointer_cast<JSONValue_String>(p_entry->GetValue("body"));
            return p_body ? p_body->GetValue() : std::string();
        }
    }
    return std::string();
}

// Searches the text without parsing it, so the first match at any nesting depth counts; -1 means
// absent, or a real -1.
long long NumberMember(const std::string& cr_json, const std::string& cr_name)
{
    const std::string v_key = "\"" + cr_name + "\":";
    const size_t v_at = cr_json.find(v_key);
    if (v_at == std::string::npos) {
        return -1;
    }
    // Conversion stops at the first non-digit, so "port":80,"x":1 gives 80; a quoted value throws
    // std::invalid_argument.
    return std::stoll(cr_json.substr(v_at + v_key.size()));
}

} // namespace settinglab
