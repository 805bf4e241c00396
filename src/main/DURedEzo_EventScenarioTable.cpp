// DURedEzo_EventScenarioTable.cpp
// The scenario file's JSON into the scenario table:
// {"data":{"scenarios":[{"id":N,"type":"motion"|"fence","triggers":[{"conditions":
// [{"type":"individualTimeInArea"}, ...]}, ...]}, ...]}}
// A "motion" scenario with an "individualTimeInArea" condition in any trigger is a stay
// scenario (kind 1), any other "motion" scenario kind 2, a "fence" scenario kind 3; other
// types give no entry. Members not named here are ignored.
#include "DURedEzo_EventScenario.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <typeinfo>

#include "DURedEzo_JSON.h"

namespace DURedEzo_RazirOvEVud {

namespace {

// The value as the JSON type T (a wrapper kept alive by the caller); std::bad_cast for
// another type.
template <typename T>
std::shared_ptr<const T> as(const std::shared_ptr<JSONValueBase>& cr_value)
{
    std::shared_ptr<const T> p_typed = std::dynamic_pointer_cast<const T>(cr_value);
    if (!p_typed) {
        throw std::bad_cast();
    }
    return p_typed;
}

bool textIs(const std::shared_ptr<const JSONValue_String>& cp_text, const char* cp_expected)
{
    const char* cp_value = cp_text->GetValue();
    return cp_value != nullptr && std::strcmp(cp_value, cp_expected) == 0;
}

// The scenario number: the id without its fraction; an id outside the int range is refused.
int32_t scenarioNumber(const JSONValue_Object& cr_scenario)
{
    const double v_id = as<JSONValue_Number>(cr_scenario.GetValue("id"))->GetValue();
    const double v_whole = std::trunc(v_id);
    if (!(v_whole >= static_cast<double>(INT_MIN) && v_whole <= static_cast<double>(INT_MAX))) {
        throw EventScenarioException("a scenario id lies outside the int range");
    }
    return static_cast<int32_t>(v_whole);
}

// True when one condition of the trigger has the type "individualTimeInArea". A trigger
// without "conditions", or a condition without "type", ends the walk of that trigger.
bool triggerIsStay(const JSONValue_Object& cr_trigger)
{
    std::shared_ptr<JSONValueBase> p_conditions;
    try {
        p_conditions = cr_trigger.GetValue("conditions");
    } catch (const JSONIndexException&) {
        return false;
    }
    const std::shared_ptr<const JSONValue_Array> p_list = as<JSONValue_Array>(p_conditions);
    for (uint32_t v_i = 0; v_i < p_list->GetCount(); ++v_i) {
        const std::shared_ptr<const JSONValue_Object> p_condition = as<JSONValue_Object>(p_list->GetValue(v_i));
        std::shared_ptr<JSONValueBase> p_type;
        try {
            p_type = p_condition->GetValue("type");
        } catch (const JSONIndexException&) {
            return false;
        }
        if (textIs(as<JSONValue_String>(p_type), "individualTimeInArea")) {
            return true;
        }
    }
    return false;
}

int32_t motionKind(const JSONValue_Object& cr_scenario)
{
    const std::shared_ptr<const JSONValue_Array> p_triggers = as<JSONValue_Array>(cr_scenario.GetValue("triggers"));
    bool v_stay = false;
    for (uint32_t v_i = 0; v_i < p_triggers->GetCount(); ++v_i) {
        // Every trigger is walked, also after a match: a malformed later one is refused.
        v_stay = triggerIsStay(*as<JSONValue_Object>(p_triggers->GetValue(v_i))) || v_stay;
    }
    return v_stay ? EVENT_SCENARIO_REMAIN : EVENT_SCENARIO_BREAK_IN;
}

} // namespace

EventScenarioTable ParseEventScenarioTable(const std::vector<uint8_t>& cr_text)
{
    const FixedString v_text(reinterpret_cast<const char*>(cr_text.data()), static_cast<uint32_t>(cr_text.size()));
    const std::shared_ptr<JSONValueBase> p_root = JSONValueBase::Parse(v_text); // owns the tree
    const std::shared_ptr<const JSONValue_Object> p_data = as<JSONValue_Object>(as<JSONValue_Object>(p_root)->GetValue("data"));
    const std::shared_ptr<const JSONValue_Array> p_scenarios = as<JSONValue_Array>(p_data->GetValue("scenarios"));
    EventScenarioTable v_table;
    for (uint32_t v_i = 0; v_i < p_scenarios->GetCount(); ++v_i) {
        const std::shared_ptr<const JSONValue_Object> p_scenario = as<JSONValue_Object>(p_scenarios->GetValue(v_i));
        const std::shared_ptr<const JSONValue_String> p_type = as<JSONValue_String>(p_scenario->GetValue("type"));
        const int32_t v_number = scenarioNumber(*p_scenario);
        if (textIs(p_type, "motion")) {
            v_table[v_number] = motionKind(*p_scenario);
        } else if (textIs(p_type, "fence")) {
            v_table[v_number] = EVENT_SCENARIO_LINE_CROSS;
        }
    }
    return v_table;
}

const char* EventScenarioKindName(int32_t v_kind)
{
    switch (v_kind) {
    case EVENT_SCENARIO_REMAIN:
        return "Remain in area";
    case EVENT_SCENARIO_BREAK_IN:
        return "Break into area";
    case EVENT_SCENARIO_LINE_CROSS:
        return "Line Cross";
    default:
        return "";
    }
}

} // namespace DURedEzo_RazirOvEVud
