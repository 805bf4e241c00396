// DURedEzo_GwStatusFile.cpp
// The gateway status record: items, fixed tables, copies and the completeness check.
#include "DURedEzo_GwStatusFile.h"

#include <typeinfo>

#include "DURedEzo_Log.h"

namespace DURedEzo_Common {

using DURedEzo_RazirOvEVud::WriteLog;

namespace {

// Marked [[noreturn]] so that the value-returning accessors below can consist of this call alone,
// without a dummy return value.
[[noreturn]] void throwNotSupported()
{
    throw GwStatusFileException("Not Supported");
}

// The reference points into the table of GetERequestNames(), whose static pointer keeps it alive,
// so callers may hold it without copying.
const FixedString& requestText(GwStatus::ERequest v_request)
{
    return GwStatus::GetERequestNames()->at(v_request); // std::out_of_range for a value without text
}

// Byte-wise equality of two whole texts.
bool sameText(const FixedString& cr_a, const FixedString& cr_b)
{
    return cr_a.Compare(cr_b) == 0;
}

} // namespace

// ---- the abstract item --------------------------------------------------------------

GwStatus::ERequest GwStatus::GwStsItem::GetERequest() const { throwNotSupported(); }
// An item class overrides the accessors of the kind it holds; a call of another kind that ends in
// these defaults throws GwStatusFileException instead of yielding a made-up value.
void GwStatus::GwStsItem::SetERequest(ERequest /*v_value*/) { throwNotSupported(); }
GwStatus::EGwStaus GwStatus::GwStsItem::GetEGwStatus() const { throwNotSupported(); }
void GwStatus::GwStsItem::SetEGwStatus(EGwStaus /*v_value*/) { throwNotSupported(); }
bool GwStatus::GwStsItem::GetBool() const { throwNotSupported(); }
void GwStatus::GwStsItem::SetBool(bool /*v_value*/) { throwNotSupported(); }
FixedString GwStatus::GwStsItem::GetString() const { throwNotSupported(); }
void GwStatus::GwStsItem::SetString(const FixedString& /*cr_value*/) { throwNotSupported(); }

// The first text under a name wins: if the table already has this name, its text stays and false
// is returned. ToString() runs before the insertion, so if it throws (a value without text) the
// table is unchanged.
bool GwStatus::GwStsItem::AddToTable(StatusTextTable& r_table) const
{
    if (r_table.find(mv_name) != r_table.end()) {
        return false;
    }
    r_table.emplace(mv_name, ToString());
    return true;
}

// ---- the four item classes ----------------------------------------------------------

std::shared_ptr<GwStatus::GwStsItem> GwStatus::GwStsItem_ERequest::Clone() const
{
    return std::make_shared<GwStsItem_ERequest>(GetName(), mv_value);
}

// Looks the text up backwards by walking the value-to-text table: "UPDATE" gives ERequest_Update,
// while "update" matches nothing because the comparison is byte-wise. A missing name and an
// unknown text both return false and leave the old value in place.
bool GwStatus::GwStsItem_ERequest::LoadFromTable(const StatusTextTable& cr_table)
{
    const auto v_it = cr_table.find(GetName());
    if (v_it == cr_table.end()) {
        return false;
    }
    for (const auto& cr_entry : *GetERequestNames()) {
        if (sameText(cr_entry.second, v_it->second)) {
            mv_value = cr_entry.first;
            return true;
        }
    }
    return false;
}

FixedString GwStatus::GwStsItem_ERequest::ToString() const
{
    return requestText(mv_value);
}

// Refuses a value that has no row in the name table; once stored, it would make ToString() throw
// std::out_of_range far from the call that set it.
void GwStatus::GwStsItem_ERequest::SetERequest(ERequest v_value)
{
    if (GetERequestNames()->count(v_value) == 0) {
        throw GwStatusFileException("Invalid Value as ERquest");
    }
    mv_value = v_value;
}

std::shared_ptr<GwStatus::GwStsItem> GwStatus::GwStsItem_EGwStaus::Clone() const
{
    return std::make_shared<GwStsItem_EGwStaus>(GetName(), mv_value);
}

// Same backward lookup as for requests, over the three connection texts: "Connected" is accepted,
// any other spelling returns false and keeps the current value.
bool GwStatus::GwStsItem_EGwStaus::LoadFromTable(const StatusTextTable& cr_table)
{
    const auto v_it = cr_table.find(GetName());
    if (v_it == cr_table.end()) {
        return false;
    }
    for (const auto& cr_entry : *GetEGwStausNames()) {
        if (sameText(cr_entry.second, v_it->second)) {
            mv_value = cr_entry.first;
            return true;
        }
    }
    return false;
}

FixedString GwStatus::GwStsItem_EGwStaus::ToString() const
{
    return GetEGwStausNames()->at(mv_value);
}

// Checked against the table for the same reason as SetERequest(): ToString() uses at() and throws
// for a value without a row.
void GwStatus::GwStsItem_EGwStaus::SetEGwStatus(EGwStaus v_value)
{
    if (GetEGwStausNames()->count(v_value) == 0) {
        throw GwStatusFileException("Invalid Value as ERquest");
    }
    mv_value = v_value;
}

std::shared_ptr<GwStatus::GwStsItem> GwStatus::GwStsItem_Bool::Clone() const
{
    return std::make_shared<GwStsItem_Bool>(GetName(), mv_value);
}

bool GwStatus::GwStsItem_Bool::LoadFromTable(const StatusTextTable& cr_table)
{
    const auto v_it = cr_table.find(GetName());
    if (v_it == cr_table.end()) {
        return false;
    }
    // Only the exact text "true" loads as true; "TRUE", "1" or an empty text load as false. The
    // method still returns true for them, so its result tells that the name was present, not that
    // the text was well formed.
    mv_value = sameText(v_it->second, FixedString("true"));
    return true;
}

std::shared_ptr<GwStatus::GwStsItem> GwStatus::GwStsItem_String::Clone() const
{
    // A buffer of its own for the value: the clone goes to another thread.
    const FixedString v_copy(static_cast<const DURedEzo_RazirOvEVud::IFixedString&>(mv_value));
    return std::make_shared<GwStsItem_String>(GetName(), v_copy);
}

// Every text is accepted, an empty one included; false means only that the name is not in the
// table, and the old value is then kept.
bool GwStatus::GwStsItem_String::LoadFromTable(const StatusTextTable& cr_table)
{
    const auto v_it = cr_table.find(GetName());
    if (v_it == cr_table.end()) {
        return false;
    }
    mv_value = v_it->second;
    return true;
}

// ---- request configurations --------------------------------------------------------

GwStatus::RequestConfig::RequestConfig(ERequest v_request, const FixedString& cr_n0, const FixedString& cr_n1,
                                       const FixedString& cr_n2, const FixedString& cr_n3, const FixedString& cr_n4,
                                       const FixedString& cr_n5, const FixedString& cr_n6, const FixedString& cr_n7,
                                       const FixedString& cr_n8, const FixedString& cr_n9)
    : mv_request(v_request)
{
    // The list holds pointers because an initializer list of FixedString would copy all ten names.
    // Empty names mark unused places and are dropped, so RequestConfig(ERequest_StopGwapp,
    // FixedString()) requires no items.
    for (const FixedString* cp_name : {&cr_n0, &cr_n1, &cr_n2, &cr_n3, &cr_n4, &cr_n5, &cr_n6, &cr_n7, &cr_n8, &cr_n9}) {
        if (!cp_name->IsEmpty()) {
            mv_item_names.push_back(*cp_name);
        }
    }
}

// Checks presence, not content: an item with an empty text passes, a name whose slot holds null
// does not. The loop goes on after a miss so that the log names every absent item; a GET_LOG
// record without both of its paths gives two lines.
bool GwStatus::RequestConfig::CheckItemsExist(const GwStatus& cr_status) const
{
    const std::shared_ptr<const GwStsItem> p_request = cr_status.FindItem(GwStsName_REQUEST);
    if (!p_request || p_request->GetERequest() != mv_request) {
        return false;
    }
    bool v_complete = true;
    for (const FixedString& cr_name : mv_item_names) {
        if (!cr_status.FindItem(cr_name)) {
            DUREDEZO_LOG(::DURedEzo_RazirOvEVud::LOG_LV_ERROR, "The '%s' item is not found in '%s' request.",
                         cr_name.GetString(), p_request->ToString().GetString());
            v_complete = false;
        }
    }
    return v_complete;
}

// ---- the fixed tables -------------------------------------------------------------------

const std::shared_ptr<const GwStatus::ERequestNameMap>& GwStatus::GetERequestNames()
{
    // Read in both directions, by ToString() and by LoadFromTable(), so each text must stay unique
    // or a value would not survive being written and loaded. A function-local static is built
    // once, on the first call, even when several threads make it together.
    static const std::shared_ptr<const ERequestNameMap> sp_table = std::make_shared<const ERequestNameMap>(
        ERequestNameMap{{ERequest_None, "(NONE)"},
                        {ERequest_Update, "UPDATE"},
                        {ERequest_RestartApp, "RESTART_APP"},
                        {ERequest_RestartCam, "RESTART_CAM"},
                        {ERequest_BasicInfoNotify, "BASIC_INFO_NOTIFY"},
                        {ERequest_DynamicStateNotify, "DYNAMIC_STATE_NOTIFY"},
                        {ERequest_GwSts, "GW_STS"},
                        {ERequest_GetLog, "GET_LOG"},
                        {ERequest_Unregister, "UNREGISTER"},
                        {ERequest_StopGwapp, "STOP_GWAPP"}});
    return sp_table;
}

// A new status needs a row here as well as its enum value; without one SetEGwStatus() refuses it
// and LoadFromTable() cannot produce it.
const std::shared_ptr<const GwStatus::EGwStausNameMap>& GwStatus::GetEGwStausNames()
{
    static const std::shared_ptr<const EGwStausNameMap> sp_table = std::make_shared<const EGwStausNameMap>(
        EGwStausNameMap{{EGwStaus_Disconnected, "Disconnected"},
                        {EGwStaus_Connecting, "Connecting"},
                        {EGwStaus_Connected, "Connected"}});
    return sp_table;
}

const std::shared_ptr<const GwStatus::RequestConfigMap>& GwStatus::GetRequestConfigs()
{
    // Lists the items each request must carry, used by SameFileContent(). ERequest_None has no
    // row, so a record with that request has no defined content to compare.
    static const std::shared_ptr<const RequestConfigMap> sp_table = [] {
        auto p_table = std::make_shared<RequestConfigMap>();
        const RequestConfig v_configs[] = {
            RequestConfig(ERequest_RestartApp, FixedString()),
            RequestConfig(ERequest_RestartCam, FixedString()),
            RequestConfig(ERequest_Update, GwStsName_AppImageFilePath, GwStsName_AppVersion),
            RequestConfig(ERequest_BasicInfoNotify, GwStsName_LICENSE, GwStsName_TenantID, GwStsName_CameraID),
            RequestConfig(ERequest_DynamicStateNotify, GwStsName_ConnA, GwStsName_LastTimeA, GwStsName_ConnR,
                          GwStsName_LastTimeR),
            RequestConfig(ERequest_GwSts, GwStsName_GW_STATUS, GwStsName_LatestGWConnFailCodeAndReason),
            RequestConfig(ERequest_GetLog, GwStsName_LogFilePath, GwStsName_LogFileReadyTrig),
            RequestConfig(ERequest_Unregister, GwStsName_LatestGWConnFailCodeAndReason),
            RequestConfig(ERequest_StopGwapp, FixedString()),
        };
        for (const RequestConfig& cr_config : v_configs) {
            // emplace keeps the row already present, so a second configuration for the same
            // request would be ignored silently.
            p_table->emplace(cr_config.GetRequest(), cr_config);
        }
        return std::shared_ptr<const RequestConfigMap>(p_table);
    }();
    return sp_table;
}

const std::shared_ptr<const GwStatus::ItemMap>& GwStatus::GetItemPrototypes()
{
    // The map is const but the items it points to are not, and all callers share them. Take a
    // Clone() before changing one, as the constructor does; otherwise the default for later
    // records changes too.
    static const std::shared_ptr<const ItemMap> sp_table = [] {
        auto p_table = std::make_shared<ItemMap>();
        const FixedString v_empty;
        const std::shared_ptr<GwStsItem> v_items[] = {
            std::make_shared<GwStsItem_ERequest>(GwStsName_REQUEST, ERequest_None),
            std::make_shared<GwStsItem_String>(GwStsName_LICENSE, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_TenantID, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_CameraID, v_empty),
            std::make_shared<GwStsItem_EGwStaus>(GwStsName_GW_STATUS, EGwStaus_Disconnected),
            std::make_shared<GwStsItem_String>(GwStsName_LatestGWConnFailCodeAndReason, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_ConnA, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_LastTimeA, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_ConnR, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_LastTimeR, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_AppImageFilePath, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_AppVersion, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_LogFilePath, v_empty),
            std::make_shared<GwStsItem_String>(GwStsName_LogFileReadyTrig, v_empty),
        };
        for (const auto& cr_item : v_items) {
            (*p_table)[cr_item->GetName()] = cr_item;
        }
        return std::shared_ptr<const ItemMap>(p_table);
    }();
    return sp_table;
}

const std::vector<FixedString>& GwStatus::GetPreCreatedItemNames()
{
    // Each name here needs a prototype, since the constructor fetches it with at(). REQUEST, the
    // image path and version and the two log paths are left out: a pre-created record has all
    // items for GW_STS, but for GET_LOG its paths must still be added.
    static const std::vector<FixedString> sv_names = {
        GwStsName_LICENSE, GwStsName_TenantID,  GwStsName_CameraID, GwStsName_GW_STATUS, GwStsName_LatestGWConnFailCodeAndReason,
        GwStsName_ConnA,   GwStsName_LastTimeA, GwStsName_ConnR,    GwStsName_LastTimeR,
    };
    return sv_names;
}

// ---- the record -----------------------------------------------------------------------

GwStatus::GwStatus(bool v_pre_create)
{
    // Without pre-creation the record starts with no items, not even REQUEST, so SetRequest() has
    // to come before GetRequest().
    if (!v_pre_create) {
        return;
    }
    const ItemMap& cr_prototypes = *GetItemPrototypes();
    for (const FixedString& cr_name : GetPreCreatedItemNames()) {
        mv_items[cr_name] = cr_prototypes.at(cr_name)->Clone();
    }
}

// Clones each item, because copying the map alone would leave both records pointing to the same
// items and a change in one would show in the other. Null slots left by GetItem() are carried over
// as null.
GwStatus::GwStatus(const GwStatus& cr_other)
{
    for (const auto& cr_entry : cr_other.mv_items) {
        mv_items[cr_entry.first] = cr_entry.second ? cr_entry.second->Clone() : nullptr;
    }
}

// The copy is completed before anything is exchanged, so an exception while cloning leaves this
// record as it was. The former items go away with v_copy.
GwStatus& GwStatus::operator=(const GwStatus& cr_other)
{
    if (this != &cr_other) {
        GwStatus v_copy(cr_other);
        Swap(v_copy);
    }
    return *this;
}

// A name not yet present gets a null slot, and the caller receives a reference to it. Assign an
// item through that reference before using it; to merely look, call FindItem(), which adds
// nothing.
std::shared_ptr<GwStatus::GwStsItem>& GwStatus::GetItem(const FixedString& cr_name)
{
    return mv_items[cr_name];
}

// Null stands for both an absent name and a slot that was never filled. The returned pointer
// shares ownership, so the item outlives a later replacement in the record.
std::shared_ptr<const GwStatus::GwStsItem> GwStatus::FindItem(const FixedString& cr_name) const
{
    const auto v_it = mv_items.find(cr_name);
    return v_it == mv_items.end() ? nullptr : v_it->second;
}

// Puts in a new item rather than changing the old one, so a pointer obtained earlier from
// FindItem() still shows the previous request. Items belonging to that previous request are not
// removed.
void GwStatus::SetRequest(ERequest v_request)
{
    mv_items[GwStsName_REQUEST] = std::make_shared<GwStsItem_ERequest>(GwStsName_REQUEST, v_request);
}

// Throws std::out_of_range when the record has no REQUEST entry, and std::bad_cast when the slot
// is null or holds another item class, as dynamic_cast yields null in both cases.
GwStatus::ERequest GwStatus::GetRequest() const
{
    const std::shared_ptr<GwStsItem>& cr_item = mv_items.at(GwStsName_REQUEST);
    const GwStsItem_ERequest* cp_request = dynamic_cast<const GwStsItem_ERequest*>(cr_item.get());
    if (cp_request == nullptr) {
        throw std::bad_cast();
    }
    return cp_request->GetERequest();
}

// Compares only the request and the items its configuration lists: two GET_LOG records with equal
// paths are the same even if their ConnA items differ. A request without a configuration, such as
// ERequest_None, is never the same, not even as itself.
bool GwStatus::SameFileContent(const GwStatus& cr_other) const
{
    const std::shared_ptr<const GwStsItem> p_mine = FindItem(GwStsName_REQUEST);
    const std::shared_ptr<const GwStsItem> p_theirs = cr_other.FindItem(GwStsName_REQUEST);
    if (!p_mine || !p_theirs || !(p_mine->ToString() == p_theirs->ToString())) {
        return false;
    }
    const RequestConfigMap& cr_configs = *GetRequestConfigs();
    const auto v_config = cr_configs.find(p_mine->GetERequest());
    if (v_config == cr_configs.end()) {
        return false;
    }
    for (const FixedString& cr_name : v_config->second.GetItemNames()) {
        const std::shared_ptr<const GwStsItem> p_a = FindItem(cr_name);
        const std::shared_ptr<const GwStsItem> p_b = cr_other.FindItem(cr_name);
        // The negations turn the pointers into presence flags: an item held by one side only is a
        // difference, one lacking on both sides is not. Texts are compared only when both exist.
        if (!p_a != !p_b || (p_a && !(p_a->ToString() == p_b->ToString()))) {
            return false;
        }
    }
    return true;
}

// Unlike GetRequest(), tolerates a record without a request and answers "(NONE)", which suits text
// output.
FixedString GwStatus::GetRequestText() const
{
    const std::shared_ptr<const GwStsItem> p_request = FindItem(GwStsName_REQUEST);
    return p_request ? p_request->ToString() : requestText(ERequest_None);
}

} // namespace DURedEzo_Common
