// DURedEzo_JSON.h
// Typed JSON values over json-c. Every message of the control channel is read and built
// with these classes.
//
// Ownership: a wrapper either owns its json-c value (and with it the whole subtree) or is
// a view into a tree that another wrapper owns.
//  - A wrapper made by a constructor from a plain value (text, number, bool, a new empty
//    object or array) owns its new value.
//  - Parse() returns the root wrapper, owning the whole parsed tree.
//  - Member and element access (CreateValue) returns views: valid only while the owner of
//    the tree lives. Keep the parsed root alive while reading its members.
//  - Adding an owning wrapper to an object or array moves the ownership to the container:
//    the added wrapper's owner flag is cleared and the container frees the value with
//    itself. A view (a value that already belongs to a tree) is refused and keeps its flag.
//
// Output: compact (no blanks), object members in the order first set, numbers as
// "%1.17g" (0.1 -> 0.10000000000000001, 2000000 -> 2000000, 1e20 -> 1e+20), the solidus
// written as "\/". Parsing is strict: no comments, nothing but blanks after the value,
// strings and keys must be valid UTF-8 (as for a string made here), and neither may hold
// an escaped NUL (its readers take C strings and would lose the text after it).
//
// Errors: malformed text, a string that is not valid UTF-8, an unexpected value type or an
// allocation failure of json-c throw AssertFailedException (which queues one
// "errorSoftException" report); strict JSON that holds an escaped NUL throws
// ExceptionJsonTextHoldsNul (bad input, no report); a missing member or index throws
// JSONIndexException.
//
// Threads: no locking. One tree is used by one thread at a time; different trees are
// independent.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Limits.h"
#include "DURedEzo_String.h"

struct json_object; // json-c's value; only this module includes json-c itself

namespace DURedEzo_RazirOvEVud {

// Type codes of GetType().
constexpr int JSONTypeNull = 1;
constexpr int JSONTypeString = 2;
constexpr int JSONTypeNumber = 3;
constexpr int JSONTypeObject = 4;
constexpr int JSONTypeArray = 5;
constexpr int JSONTypeBoolean = 6;

// Deepest nesting of arrays and objects that Parse accepts.
constexpr int JSON_MAX_NESTING = Limits::JSON_MAX_NESTING;

class JSONValueBase
{
public:
    JSONValueBase(const JSONValueBase&) = delete;
    JSONValueBase& operator=(const JSONValueBase&) = delete;
    // Frees the value (and its subtree) when this wrapper owns it.
    virtual ~JSONValueBase();

    virtual int GetType() const = 0;
    // The value serialized compactly. Empty when no value is wrapped, or when memory ran
    // out while copying the text (logged, "errorMemResource" queued).
    virtual FixedString GetJSONExp() const;

    // Parses a whole JSON text; returns the typed root wrapper, owning the tree.
    // Throws AssertFailedException ("false") for text that is not strict JSON, and
    // ExceptionJsonTextHoldsNul for strict JSON with an escaped NUL in a string or key.
    static std::shared_ptr<JSONValueBase> Parse(const IFixedString& cr_json_text);
    // A new non-owning typed wrapper of a value that lives in a tree owned elsewhere.
    // A null value is an error here (AssertFailedException "false"); a JSON null member
    // is reached through the object/array accessors, which give a JSONValue_Null.
    static std::shared_ptr<JSONValueBase> CreateValue(json_object* p_json_value);

    json_object* GetJsonValue() const { return mp_json_value; }
    bool IsOwner() const { return mv_is_owner; }
    void SetOwner(bool v_is_owner) { mv_is_owner = v_is_owner; }
    // Exchanges the values (and owner flags) of two wrappers of the same type.
    void Swap(JSONValueBase& r_other);
    // True when no value is wrapped.
    bool IsEmpty() const { return mp_json_value == nullptr; }

protected:
    JSONValueBase() = default;
    // Stores the value; used by every constructor. Does not touch the owner flag.
    void SetJsonValue(json_object* p_json_value) { mp_json_value = p_json_value; }

private:
    json_object* mp_json_value = nullptr; // never null once constructed (except JSON null)
    bool mv_is_owner = false;             // true: this wrapper frees mp_json_value
};

// JSON null. Only made by Parse and the accessors; it wraps no json-c value (json-c
// represents null as an absent value) and serializes as "null".
class JSONValue_Null : public JSONValueBase
{
public:
    JSONValue_Null() = default;
    ~JSONValue_Null() override = default;
    int GetType() const override { return JSONTypeNull; }
    FixedString GetJSONExp() const override;
};

class JSONValue_String : public JSONValueBase
{
public:
    // Exactly this text and length. Text that is not valid UTF-8 throws
    // AssertFailedException ("p_json_value != nullptr").
    explicit JSONValue_String(const IFixedString& cr_text);
    // The text up to its terminator; null gives an empty JSON string.
    explicit JSONValue_String(const char* cp_text);
    // Wraps an existing json-c string (used by CreateValue).
    explicit JSONValue_String(json_object* p_json_value);
    ~JSONValue_String() override = default;
    int GetType() const override { return JSONTypeString; }

    // The text; points into the json-c value, valid while the value lives.
    const char* GetValue() const;
    // Replaces the text (same UTF-8 rule as the constructor).
    void SetValue(const IFixedString& cr_text);
};

class JSONValue_Number : public JSONValueBase
{
public:
    // Throws AssertFailedException ("p_json_value != nullptr") for NaN and infinities,
    // which JSON cannot carry.
    explicit JSONValue_Number(double v_number);
    explicit JSONValue_Number(json_object* p_json_value);
    ~JSONValue_Number() override = default;
    int GetType() const override { return JSONTypeNumber; }

    double GetValue() const;
    void SetValue(double v_number);
};

class JSONValue_Boolean : public JSONValueBase
{
public:
    explicit JSONValue_Boolean(bool v_value);
    explicit JSONValue_Boolean(json_object* p_json_value);
    ~JSONValue_Boolean() override = default;
    int GetType() const override { return JSONTypeBoolean; }

    bool GetValue() const;
    void SetValue(bool v_value);
};

class JSONValue_Object : public JSONValueBase
{
public:
    // Wraps the given json-c object, or creates a new empty object (owned) when null.
    explicit JSONValue_Object(json_object* p_json_value = nullptr);
    ~JSONValue_Object() override = default;
    int GetType() const override { return JSONTypeObject; }

    // The member of exactly this name (no dotted paths), as a non-owning wrapper.
    // Throws JSONIndexException when there is no such member.
    std::shared_ptr<JSONValueBase> GetValue(const char* cp_name) const;
    // Sets the member to the wrapper's value; an existing member keeps its position and
    // its old value is freed. On success the wrapper's owner flag is cleared. Returns
    // false (nothing changed) for a null or non-owning wrapper, a name with a NUL byte,
    // or a value that would contain this object.
    bool SetValue(const IFixedString& cr_name, const std::shared_ptr<JSONValueBase>& cr_value);
    bool SetValue(const char* cp_name, const std::shared_ptr<JSONValueBase>& cr_value);
    uint32_t GetCount() const;
    // Removes (and frees) a member; JSONIndexException when absent.
    void Remove(const char* cp_name);
    // Name and value of the member at a position (order first set); JSONIndexException
    // when out of range.
    std::pair<FixedString, std::shared_ptr<JSONValueBase>> GetMember(uint32_t v_index) const;
};

class JSONValue_Array : public JSONValueBase
{
public:
    // Wraps the given json-c array, or creates a new empty array (owned) when null.
    explicit JSONValue_Array(json_object* p_json_value = nullptr);
    ~JSONValue_Array() override = default;
    int GetType() const override { return JSONTypeArray; }

    uint32_t GetCount() const;
    // The element as a non-owning wrapper; JSONIndexException at or beyond the count.
    std::shared_ptr<JSONValueBase> GetValue(uint32_t v_index) const;
    // Appends the wrapper's value; same ownership rules and refusals as
    // JSONValue_Object::SetValue.
    bool Append(const std::shared_ptr<JSONValueBase>& cr_value);
    // Removes (and frees) an element; JSONIndexException when out of range.
    void Remove(uint32_t v_index);
};

/// The text of one JSON string token (its quotes included), decoded as Parse decodes a
/// string, except that an escaped NUL is kept as a NUL byte within the text's length: for
/// a reader that compares and echoes the text by its length, never as a C string (the
/// refusal of a method whose text holds one). Throws AssertFailedException as Parse does
/// for a token that is not strict JSON, and std::bad_cast for a value that is no string.
FixedString DecodeJsonStringToken(const IFixedString& cr_token);

} // namespace DURedEzo_RazirOvEVud
