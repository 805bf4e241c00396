// OnvifXmlArchive.h
// The member lists of the ONVIF data types and the two archives that walk them.
//
// Each data type names its XML form once, in a member template
//     template <class Archive> void serialize(Archive& r_ar, unsigned) { r_ar & Elem("Name", mv_Name) & Attr("token", mv_Token); }
// XmlReadArchive fills the members from an element (children matched by local name, plain
// members from the first match, optional members from the last, lists from all, attributes
// by their full name and only when not empty); XmlWriteArchive appends them to an element
// (plain members always, optional ones when present). The few members that follow a rule
// of their own have their own descriptor below. No shared state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <zeep/xml/node.hpp>

#include "OnvifValueEncoding.h"

namespace ONVIFCommunicationLib {

// ---- member descriptors ---------------------------------------------------------------

template <class T>
struct ElementNvp {
    const char* mp_name;
    T* mp_value;
};
template <class T>
struct AttributeNvp {
    const char* mp_name;
    T* mp_value;
};
// An optional duration element, held as whole seconds.
struct DurationNvp {
    const char* mp_name;
    std::optional<int32_t>* mp_value;
};
// SessionTimeout of an encoder configuration: read as "PT0S" when missing (so always
// present after a read), written always ("PT0S" when absent).
struct SessionTimeoutNvp {
    const char* mp_name;
    std::optional<int32_t>* mp_value;
};
// An optional list that every read makes present (empty when no child matches).
template <class T>
struct PresentListNvp {
    const char* mp_name;
    std::optional<std::vector<T>>* mp_value;
};
// An optional list record (BitrateList, SampleRateList): read from the first matching
// child, present only when it holds at least one entry of its mv_Items.
template <class T>
struct ItemsRecordNvp {
    const char* mp_name;
    std::optional<T>* mp_value;
};
// A boolean of the PTZ node: "true" and "1" are true, any other non-empty text false,
// an empty or missing text leaves it absent.
struct NodeBoolElementNvp {
    const char* mp_name;
    std::optional<bool>* mp_value;
};
struct NodeBoolAttributeNvp {
    const char* mp_name;
    std::optional<bool>* mp_value;
};
// The element's own text.
struct OwnTextNvp {
    std::string* mp_value;
};

template <class T>
ElementNvp<T> Elem(const char* cp_name, T& r_value)
{
    return {cp_name, &r_value};
}
template <class T>
AttributeNvp<T> Attr(const char* cp_name, T& r_value)
{
    return {cp_name, &r_value};
}
inline DurationNvp DurationElem(const char* cp_name, std::optional<int32_t>& r_value) { return {cp_name, &r_value}; }
inline SessionTimeoutNvp SessionTimeoutElem(const char* cp_name, std::optional<int32_t>& r_value)
{
    return {cp_name, &r_value};
}
template <class T>
PresentListNvp<T> PresentList(const char* cp_name, std::optional<std::vector<T>>& r_value)
{
    return {cp_name, &r_value};
}
template <class T>
ItemsRecordNvp<T> ItemsRecord(const char* cp_name, std::optional<T>& r_value)
{
    return {cp_name, &r_value};
}
inline NodeBoolElementNvp NodeBoolElem(const char* cp_name, std::optional<bool>& r_value) { return {cp_name, &r_value}; }
inline NodeBoolAttributeNvp NodeBoolAttr(const char* cp_name, std::optional<bool>& r_value) { return {cp_name, &r_value}; }
inline OwnTextNvp OwnText(std::string& r_value) { return {&r_value}; }

// ---- helpers ------------------------------------------------------------------------------

// True when the element's qualified name, after its first colon (or whole), equals the name.
bool HasLocalName(const zeep::xml::element& cr_element, const char* cp_name);
// The element's direct text and CDATA children, concatenated, untrimmed.
std::string ElementText(const zeep::xml::element& cr_element);
// The first element at any depth, in document order (the element itself included), whose
// local name equals the name; nullptr when there is none.
const zeep::xml::element* FindFirstByLocalName(const zeep::xml::element& cr_root, const char* cp_name);

template <class T, class = void>
struct HasAfterRead : std::false_type {};
template <class T>
struct HasAfterRead<T, std::void_t<decltype(std::declval<T&>().AfterRead())>> : std::true_type {};

// ---- reading --------------------------------------------------------------------------------

class XmlReadArchive;

inline void ReadValue(const zeep::xml::element& cr_element, std::string& r_value) { r_value = ElementText(cr_element); }
inline void ReadValue(const zeep::xml::element& cr_element, int32_t& r_value)
{
    r_value = ParseIntText(ElementText(cr_element));
}
inline void ReadValue(const zeep::xml::element& cr_element, float& r_value)
{
    r_value = ParseFloatText(ElementText(cr_element));
}
inline void ReadValue(const zeep::xml::element& cr_element, bool& r_value)
{
    r_value = ParseBoolText(ElementText(cr_element));
}
template <class T>
std::enable_if_t<std::is_class_v<T>> ReadValue(const zeep::xml::element& cr_element, T& r_value);

inline void ReadText(const std::string& cr_text, std::string& r_value) { r_value = cr_text; }
inline void ReadText(const std::string& cr_text, int32_t& r_value) { r_value = ParseIntText(cr_text); }
inline void ReadText(const std::string& cr_text, float& r_value) { r_value = ParseFloatText(cr_text); }
inline void ReadText(const std::string& cr_text, bool& r_value) { r_value = ParseBoolText(cr_text); }

class XmlReadArchive
{
public:
    // cr_element is borrowed for the archive's lifetime.
    explicit XmlReadArchive(const zeep::xml::element& cr_element) : mr_element(cr_element) {}

    template <class T>
    XmlReadArchive& operator&(const ElementNvp<T>& cr_nvp)
    {
        readMember(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    template <class T>
    XmlReadArchive& operator&(const AttributeNvp<T>& cr_nvp)
    {
        const std::string v_text = mr_element.get_attribute(cr_nvp.mp_name);
        if (!v_text.empty()) {
            readAttribute(v_text, *cr_nvp.mp_value);
        }
        return *this;
    }

    XmlReadArchive& operator&(const DurationNvp& cr_nvp)
    {
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cr_nvp.mp_name)) {
                *cr_nvp.mp_value = DurationToSeconds(ElementText(cr_child));
            }
        }
        return *this;
    }

    XmlReadArchive& operator&(const SessionTimeoutNvp& cr_nvp)
    {
        std::string v_text = "PT0S";
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cr_nvp.mp_name)) {
                v_text = ElementText(cr_child);
            }
        }
        *cr_nvp.mp_value = DurationToSeconds(v_text);
        return *this;
    }

    template <class T>
    XmlReadArchive& operator&(const PresentListNvp<T>& cr_nvp)
    {
        cr_nvp.mp_value->emplace();
        readList(cr_nvp.mp_name, **cr_nvp.mp_value);
        return *this;
    }

    template <class T>
    XmlReadArchive& operator&(const ItemsRecordNvp<T>& cr_nvp)
    {
        T v_record{};
        readMember(cr_nvp.mp_name, v_record);
        if (!v_record.mv_Items.empty()) {
            *cr_nvp.mp_value = std::move(v_record);
        }
        return *this;
    }

    XmlReadArchive& operator&(const NodeBoolElementNvp& cr_nvp)
    {
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cr_nvp.mp_name)) {
                *cr_nvp.mp_value = NodeBool(ElementText(cr_child));
            }
        }
        return *this;
    }

    XmlReadArchive& operator&(const NodeBoolAttributeNvp& cr_nvp)
    {
        *cr_nvp.mp_value = NodeBool(mr_element.get_attribute(cr_nvp.mp_name));
        return *this;
    }

    XmlReadArchive& operator&(const OwnTextNvp& cr_nvp)
    {
        *cr_nvp.mp_value = ElementText(mr_element);
        return *this;
    }

private:
    static std::optional<bool> NodeBool(const std::string& cr_text)
    {
        if (cr_text.empty()) {
            return std::nullopt;
        }
        return cr_text == "true" || cr_text == "1";
    }

    // Plain member: the first matching child; none keeps the default.
    template <class T>
    void readMember(const char* cp_name, T& r_value)
    {
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cp_name)) {
                T v_value{};
                ReadValue(cr_child, v_value);
                r_value = std::move(v_value);
                return;
            }
        }
    }
    // Optional member: every matching child in turn, the last one wins.
    template <class T>
    void readMember(const char* cp_name, std::optional<T>& r_value)
    {
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cp_name)) {
                T v_value{};
                ReadValue(cr_child, v_value);
                r_value = std::move(v_value);
            }
        }
    }
    template <class T>
    void readMember(const char* cp_name, std::vector<T>& r_value)
    {
        readList(cp_name, r_value);
    }
    // Optional list: present only when at least one entry was read.
    template <class T>
    void readMember(const char* cp_name, std::optional<std::vector<T>>& r_value)
    {
        std::vector<T> v_entries;
        readList(cp_name, v_entries);
        if (!v_entries.empty()) {
            r_value = std::move(v_entries);
        }
    }
    template <class T>
    void readList(const char* cp_name, std::vector<T>& r_entries)
    {
        for (const zeep::xml::element& cr_child : mr_element) {
            if (HasLocalName(cr_child, cp_name)) {
                T v_value{};
                ReadValue(cr_child, v_value);
                r_entries.push_back(std::move(v_value));
            }
        }
    }

    template <class T>
    static void readAttribute(const std::string& cr_text, T& r_value)
    {
        ReadText(cr_text, r_value);
    }
    template <class T>
    static void readAttribute(const std::string& cr_text, std::optional<T>& r_value)
    {
        T v_value{};
        ReadText(cr_text, v_value);
        r_value = std::move(v_value);
    }

    const zeep::xml::element& mr_element;
};

// A nested record: reset to its default, then read from the element's children.
template <class T>
std::enable_if_t<std::is_class_v<T>> ReadValue(const zeep::xml::element& cr_element, T& r_value)
{
    r_value = T{};
    XmlReadArchive v_archive(cr_element);
    r_value.serialize(v_archive, 0U);
    if constexpr (HasAfterRead<T>::value) {
        r_value.AfterRead();
    }
}

// ---- writing --------------------------------------------------------------------------------

inline std::string ValueText(const std::string& cr_value) { return cr_value; }
inline std::string ValueText(int32_t v_value) { return std::to_string(v_value); }
inline std::string ValueText(float v_value) { return FloatToText(v_value); }
inline std::string ValueText(bool v_value) { return v_value ? "true" : "false"; }

class XmlWriteArchive;
template <class T>
std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, std::string>> WriteValue(zeep::xml::element& r_element,
                                                                                      const T& cr_value);
template <class T>
std::enable_if_t<!std::is_class_v<T> || std::is_same_v<T, std::string>> WriteValue(zeep::xml::element& r_element,
                                                                                       const T& cr_value)
{
    r_element.set_content(ValueText(cr_value));
}

class XmlWriteArchive
{
public:
    // r_element is borrowed for the archive's lifetime; members are appended to it.
    explicit XmlWriteArchive(zeep::xml::element& r_element) : mr_element(r_element) {}

    template <class T>
    XmlWriteArchive& operator&(const ElementNvp<T>& cr_nvp)
    {
        writeMember(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    template <class T>
    XmlWriteArchive& operator&(const AttributeNvp<T>& cr_nvp)
    {
        writeAttribute(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    XmlWriteArchive& operator&(const DurationNvp& cr_nvp)
    {
        if (cr_nvp.mp_value->has_value()) {
            mr_element.emplace_back(cr_nvp.mp_name).set_content(SecondsToDuration(**cr_nvp.mp_value));
        }
        return *this;
    }

    XmlWriteArchive& operator&(const SessionTimeoutNvp& cr_nvp)
    {
        const std::string v_text = cr_nvp.mp_value->has_value() ? SecondsToDuration(**cr_nvp.mp_value) : "PT0S";
        mr_element.emplace_back(cr_nvp.mp_name).set_content(v_text);
        return *this;
    }

    template <class T>
    XmlWriteArchive& operator&(const PresentListNvp<T>& cr_nvp)
    {
        writeMember(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    template <class T>
    XmlWriteArchive& operator&(const ItemsRecordNvp<T>& cr_nvp)
    {
        writeMember(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    XmlWriteArchive& operator&(const NodeBoolElementNvp& cr_nvp)
    {
        writeMember(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    XmlWriteArchive& operator&(const NodeBoolAttributeNvp& cr_nvp)
    {
        writeAttribute(cr_nvp.mp_name, *cr_nvp.mp_value);
        return *this;
    }

    XmlWriteArchive& operator&(const OwnTextNvp& cr_nvp)
    {
        mr_element.set_content(*cr_nvp.mp_value);
        return *this;
    }

private:
    template <class T>
    void writeMember(const char* cp_name, const T& cr_value)
    {
        WriteValue(mr_element.emplace_back(cp_name), cr_value);
    }
    template <class T>
    void writeMember(const char* cp_name, const std::optional<T>& cr_value)
    {
        if (cr_value.has_value()) {
            writeMember(cp_name, *cr_value);
        }
    }
    template <class T>
    void writeMember(const char* cp_name, const std::vector<T>& cr_values)
    {
        for (const T& cr_value : cr_values) {
            writeMember(cp_name, cr_value);
        }
    }

    template <class T>
    void writeAttribute(const char* cp_name, const T& cr_value)
    {
        mr_element.set_attribute(cp_name, ValueText(cr_value));
    }
    template <class T>
    void writeAttribute(const char* cp_name, const std::optional<T>& cr_value)
    {
        if (cr_value.has_value()) {
            mr_element.set_attribute(cp_name, ValueText(*cr_value));
        }
    }

    zeep::xml::element& mr_element;
};

// A nested record: its members go into the element. The member list is shared by both
// archives, so serialize is not const; writing never changes the record.
template <class T>
std::enable_if_t<std::is_class_v<T> && !std::is_same_v<T, std::string>> WriteValue(zeep::xml::element& r_element,
                                                                                      const T& cr_value)
{
    XmlWriteArchive v_archive(r_element);
    const_cast<T&>(cr_value).serialize(v_archive, 0U);
}

// Reads a whole record from the element itself (its children are the record's members).
template <class T>
void ReadRecord(const zeep::xml::element& cr_element, T& r_value)
{
    ReadValue(cr_element, r_value);
}

// Writes a whole record into the element itself.
template <class T>
void WriteRecord(zeep::xml::element& r_element, const T& cr_value)
{
    WriteValue(r_element, cr_value);
}

} // namespace ONVIFCommunicationLib
