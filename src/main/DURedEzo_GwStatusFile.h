// DURedEzo_GwStatusFile.h
// GwStatus: the content of one gateway status file, a record of named, typed items. The
// item "REQUEST" says what is asked of the host; the other items carry what that request
// needs. The event thread keeps one main record (its gateway state) under its status
// mutex; a request is a copy of it (or a fresh record) with REQUEST set, queued on the
// status writer (DURedEzo_GwStatusFileWriteMng.h).
//
// Threads: a record has no lock of its own; its owner guards it. Copies clone every item,
// so no item is shared between records. The fixed tables are built once at first use
// (thread-safe) and never change afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DURedEzo_Exception.h"
#include "DURedEzo_String.h"

namespace DURedEzo_Common {

using DURedEzo_RazirOvEVud::FixedString;

// Item name to value text, in byte order of the names: how values travel to and from the file.
using StatusTextTable = std::map<FixedString, FixedString>;

// The item names.
inline const FixedString GwStsName_REQUEST{"REQUEST"};
inline const FixedString GwStsName_LICENSE{"LICENSE"};
inline const FixedString GwStsName_TenantID{"TenantID"};
inline const FixedString GwStsName_CameraID{"CameraID"};
inline const FixedString GwStsName_GW_STATUS{"GW_STATUS"};
inline const FixedString GwStsName_LatestGWConnFailCodeAndReason{"LatestGWConnFailCodeAndReason"};
inline const FixedString GwStsName_ConnA{"ConnA"};
inline const FixedString GwStsName_LastTimeA{"LastTimeA"};
inline const FixedString GwStsName_ConnR{"ConnR"};
inline const FixedString GwStsName_LastTimeR{"LastTimeR"};
inline const FixedString GwStsName_AppImageFilePath{"AppImageFilePath"};
inline const FixedString GwStsName_AppVersion{"AppVersion"};
inline const FixedString GwStsName_LogFilePath{"LogFilePath"};
inline const FixedString GwStsName_LogFileReadyTrig{"LogFileReadyTrig"};

class GwStatus
{
public:
    enum ERequest : int32_t {
        ERequest_None = 0,              // "(NONE)": no configuration, cannot be written
        ERequest_Update = 1,            // "UPDATE"
        ERequest_RestartApp = 2,        // "RESTART_APP"
        ERequest_RestartCam = 3,        // "RESTART_CAM"
        ERequest_BasicInfoNotify = 4,   // "BASIC_INFO_NOTIFY"
        ERequest_DynamicStateNotify = 5, // "DYNAMIC_STATE_NOTIFY"
        ERequest_GwSts = 6,             // "GW_STS"
        ERequest_GetLog = 7,            // "GET_LOG"
        ERequest_Unregister = 8,        // "UNREGISTER"
        ERequest_StopGwapp = 9,         // "STOP_GWAPP"
    };
    enum EGwStaus : int32_t {
        EGwStaus_Disconnected = 0, // "Disconnected"
        EGwStaus_Connecting = 1,   // "Connecting"
        EGwStaus_Connected = 2,    // "Connected"
    };

    // The abstract item. The typed accessors throw GwStatusFileException "Not Supported"
    // unless the item is of that type.
    class GwStsItem
    {
    public:
        explicit GwStsItem(const FixedString& cr_name) : mv_name(cr_name) {}
        virtual ~GwStsItem() = default;
        GwStsItem(const GwStsItem&) = delete;
        GwStsItem& operator=(const GwStsItem&) = delete;

        virtual std::shared_ptr<GwStsItem> Clone() const = 0;
        // Takes the value from the table entry of this item's name; false when the name is
        // missing or the text is no value of this type (the value is then kept).
        virtual bool LoadFromTable(const StatusTextTable& cr_table) = 0;
        // The value as the status file writes it.
        virtual FixedString ToString() const = 0;
        virtual ERequest GetERequest() const;
        virtual void SetERequest(ERequest v_value);
        virtual EGwStaus GetEGwStatus() const;
        virtual void SetEGwStatus(EGwStaus v_value);
        virtual bool GetBool() const;
        virtual void SetBool(bool v_value);
        virtual FixedString GetString() const;
        virtual void SetString(const FixedString& cr_value);

        const FixedString& GetName() const { return mv_name; }
        // Adds name and ToString(); false (table unchanged) when the name is already there.
        bool AddToTable(StatusTextTable& r_table) const;

        // Reads the status file into r_table (replaced whole on success). False when the
        // file cannot be read. Malformed lines are logged and dropped.
        static bool ParseFile(StatusTextTable& r_table, const FixedString& cr_path);
        // The scanner of ParseFile, on a text in memory (outside input).
        static void ParseText(StatusTextTable& r_table, const char* cp_text, size_t v_length);

    private:
        const FixedString mv_name;
    };

    class GwStsItem_ERequest;
    class GwStsItem_EGwStaus;
    class GwStsItem_Bool;
    class GwStsItem_String;

    // The items that a request of one kind carries besides REQUEST.
    class RequestConfig
    {
    public:
        // Keeps the non-empty names, in order.
        RequestConfig(ERequest v_request, const FixedString& cr_n0, const FixedString& cr_n1 = FixedString(),
                      const FixedString& cr_n2 = FixedString(), const FixedString& cr_n3 = FixedString(),
                      const FixedString& cr_n4 = FixedString(), const FixedString& cr_n5 = FixedString(),
                      const FixedString& cr_n6 = FixedString(), const FixedString& cr_n7 = FixedString(),
                      const FixedString& cr_n8 = FixedString(), const FixedString& cr_n9 = FixedString());
        ERequest GetRequest() const { return mv_request; }
        const std::vector<FixedString>& GetItemNames() const { return mv_item_names; }
        // True when the record's REQUEST is this kind and every item is there; a missing
        // item is logged at level 2 (all are checked).
        bool CheckItemsExist(const GwStatus& cr_status) const;

    private:
        ERequest mv_request;
        std::vector<FixedString> mv_item_names;
    };

    using ItemMap = std::map<FixedString, std::shared_ptr<GwStsItem>>;
    using ERequestNameMap = std::map<ERequest, FixedString>;
    using EGwStausNameMap = std::map<EGwStaus, FixedString>;
    using RequestConfigMap = std::map<ERequest, RequestConfig>;

    // false: an empty record; true: the nine items of the main record (no REQUEST).
    explicit GwStatus(bool v_pre_create = false);
    GwStatus(const GwStatus& cr_other); // clones every item
    GwStatus& operator=(const GwStatus& cr_other);
    void Swap(GwStatus& r_other) noexcept { mv_items.swap(r_other.mv_items); }

    // The slot of the name; an empty slot is inserted for a missing name, and the caller
    // fills it at once (assign a new item) or uses the item it holds.
    std::shared_ptr<GwStsItem>& GetItem(const FixedString& cr_name);
    // The item or null; never inserts.
    std::shared_ptr<const GwStsItem> FindItem(const FixedString& cr_name) const;
    const ItemMap& GetItems() const { return mv_items; }

    // Puts a new REQUEST item with this value in place of any earlier one.
    void SetRequest(ERequest v_request);
    // std::out_of_range without REQUEST; std::bad_cast when REQUEST is not a request item.
    ERequest GetRequest() const;
    // The text of REQUEST, "(NONE)" without one.
    FixedString GetRequestText() const;

    // Writes REQUEST and the items of its configuration as the whole status file
    // (temporary file, rename; no fsync). False, nothing written, when REQUEST or an item is
    // missing or the file cannot be written; std::out_of_range for a request without
    // configuration. CR and LF inside a text are written as a blank.
    bool WriteToFile(const FixedString& cr_path) const;
    // The status text that WriteToFile writes (same rules, nothing logged on refusal);
    // false when REQUEST or an item is missing.
    bool BuildFileText(FixedString& r_text) const;
    // Both records would write the same status file: the same REQUEST, and the items of
    // its configuration with the same texts (an item missing from both counts as equal).
    // False when either lacks REQUEST or the request has no configuration. Logs nothing.
    bool SameFileContent(const GwStatus& cr_other) const;
    // Replaces the record with the items of the file; true when it holds a complete request.
    bool ReadFromFile(const FixedString& cr_path);

    // The fixed tables (built at first use).
    static const std::shared_ptr<const ERequestNameMap>& GetERequestNames();
    static const std::shared_ptr<const EGwStausNameMap>& GetEGwStausNames();
    static const std::shared_ptr<const RequestConfigMap>& GetRequestConfigs();
    static const std::shared_ptr<const ItemMap>& GetItemPrototypes();
    static const std::vector<FixedString>& GetPreCreatedItemNames();

private:
    ItemMap mv_items; // one item per name; guarded by the record's owner
};

class GwStatus::GwStsItem_ERequest : public GwStatus::GwStsItem
{
public:
    GwStsItem_ERequest(const FixedString& cr_name, ERequest v_value) : GwStsItem(cr_name), mv_value(v_value) {}
    std::shared_ptr<GwStsItem> Clone() const override;
    bool LoadFromTable(const StatusTextTable& cr_table) override;
    FixedString ToString() const override;
    ERequest GetERequest() const override { return mv_value; }
    void SetERequest(ERequest v_value) override; // "Invalid Value as ERquest" for a value without text

private:
    ERequest mv_value;
};

class GwStatus::GwStsItem_EGwStaus : public GwStatus::GwStsItem
{
public:
    GwStsItem_EGwStaus(const FixedString& cr_name, EGwStaus v_value) : GwStsItem(cr_name), mv_value(v_value) {}
    std::shared_ptr<GwStsItem> Clone() const override;
    bool LoadFromTable(const StatusTextTable& cr_table) override;
    FixedString ToString() const override;
    EGwStaus GetEGwStatus() const override { return mv_value; }
    void SetEGwStatus(EGwStaus v_value) override; // "Invalid Value as ERquest" for a value without text

private:
    EGwStaus mv_value;
};

class GwStatus::GwStsItem_Bool : public GwStatus::GwStsItem
{
public:
    GwStsItem_Bool(const FixedString& cr_name, bool v_value) : GwStsItem(cr_name), mv_value(v_value) {}
    std::shared_ptr<GwStsItem> Clone() const override;
    bool LoadFromTable(const StatusTextTable& cr_table) override; // true only for "true"
    FixedString ToString() const override { return FixedString(mv_value ? "true" : "false"); }
    bool GetBool() const override { return mv_value; }
    void SetBool(bool v_value) override { mv_value = v_value; }

private:
    bool mv_value;
};

class GwStatus::GwStsItem_String : public GwStatus::GwStsItem
{
public:
    GwStsItem_String(const FixedString& cr_name, const FixedString& cr_value) : GwStsItem(cr_name), mv_value(cr_value) {}
    std::shared_ptr<GwStsItem> Clone() const override;
    bool LoadFromTable(const StatusTextTable& cr_table) override;
    FixedString ToString() const override { return mv_value; }
    FixedString GetString() const override { return mv_value; }
    void SetString(const FixedString& cr_value) override { mv_value = cr_value; }

private:
    FixedString mv_value;
};

} // namespace DURedEzo_Common
