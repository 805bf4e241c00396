// DURedEzo_String.h
// FixedString: the immutable, reference-counted string of every text in the client.
// Copies share one heap buffer whose header carries its own Mutex (guarding the count
// and every read), so copies of one text can be made, read and dropped on any thread.
// StringAdaptor is a non-owning view. The text helpers (comparison, number conversion,
// splitters) live here too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <vector>

#include "DURedEzo_Exception.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_Mutex.h"

namespace DURedEzo_RazirOvEVud {

template <typename CHAR>
class IFixedStringT
{
public:
    virtual ~IFixedStringT() = default;
    virtual uint32_t GetLength() const = 0;
    virtual const CHAR* GetString() const = 0; // never null
};
using IFixedString = IFixedStringT<char>;

// Non-owning view over characters that live elsewhere.
template <typename CHAR>
class StringAdaptorT : public IFixedStringT<CHAR>
{
public:
    StringAdaptorT() = default;
    // A length of 0 with a non-null text measures up to the first NUL.
    StringAdaptorT(const CHAR* cp_text, uint32_t v_length) : mp_text(cp_text), mv_length(v_length)
    {
        if (mp_text != nullptr && mv_length == 0) {
            mv_length = static_cast<uint32_t>(std::strlen(mp_text));
        }
    }
    StringAdaptorT(const StringAdaptorT&) = default;
    StringAdaptorT& operator=(const StringAdaptorT&) = default;
    ~StringAdaptorT() override = default;

    // A null text reads as empty, whatever length it was given with.
    uint32_t GetLength() const override { return mp_text == nullptr ? 0U : mv_length; }
    const CHAR* GetString() const override { return mp_text == nullptr ? "" : mp_text; }

private:
    const CHAR* mp_text = nullptr;
    uint32_t mv_length = 0;
};
using StringAdaptor = StringAdaptorT<char>;

// Header of a shared string buffer: its mutex and reference count.
class SharedMemoryManageData
{
public:
    SharedMemoryManageData() = default;
    virtual ~SharedMemoryManageData() = default;

    static size_t CalcBufferSize(size_t v_n) { return v_n + sizeof(SharedMemoryManageData); }
    // Builds the header at the start of the block; returns the address of the length field.
    static uint32_t* Construct(void* p_block)
    {
        new (p_block) SharedMemoryManageData();
        return reinterpret_cast<uint32_t*>(static_cast<char*>(p_block) + sizeof(SharedMemoryManageData));
    }
    void AddRef() { ++mv_ref_count; }
    uint32_t Release()
    {
        if (mv_ref_count > 0) {
            --mv_ref_count;
        }
        return mv_ref_count;
    }
    Mutex& GetMutex() { return mv_mutex; }
    uint32_t GetRefCount() const { return mv_ref_count; }
    void Destruct() { this->~SharedMemoryManageData(); }

private:
    Mutex mv_mutex{LockRank::Unchecked}; // guards mv_ref_count and every read of the buffer
    uint32_t mv_ref_count = 0;  // guarded by mv_mutex
};

// Comparison of byte sequences: a non-zero length means exactly that many bytes, 0 means up
// to the first NUL. With count above 0, at most count positions are compared.
int CompareString(const char* cp_string1, uint32_t v_length1, const char* cp_string2, uint32_t v_length2,
                  uint32_t v_count);
int CompareStringIgnoreCase(const char* cp_string1, uint32_t v_length1, const char* cp_string2,
                            uint32_t v_length2, uint32_t v_count);

class FixedString : public IFixedString
{
public:
    static const FixedString Empty;

    FixedString() noexcept = default;
    FixedString(const char* cp_text, uint32_t v_length = 0) { constructFrom(cp_text, v_length); }
    FixedString(const FixedString& cr_other) : mp_buffer(cr_other.mp_buffer)
    {
        if (mp_buffer != nullptr) {
            SharedMemoryManageData* p_header = header();
            MutexLocker v_lock(p_header->GetMutex());
            p_header->AddRef();
        }
    }
    // Deep copy of any other string or view.
    explicit FixedString(const IFixedString& cr_other)
    {
        const char* cp_text = cr_other.GetString();
        const uint32_t v_length = cr_other.GetLength();
        constructFrom(cp_text, v_length);
    }
    FixedString(const StringAdaptor& cr_other) : FixedString(static_cast<const IFixedString&>(cr_other)) {}
    ~FixedString() override { releaseBuffer(mp_buffer); }

    FixedString& operator=(const FixedString& cr_other)
    {
        char* p_new = cr_other.mp_buffer;
        if (p_new != nullptr) {
            SharedMemoryManageData* p_header = reinterpret_cast<SharedMemoryManageData*>(p_new);
            MutexLocker v_lock(p_header->GetMutex());
            p_header->AddRef();
        }
        char* p_old = mp_buffer;
        mp_buffer = p_new;
        releaseBuffer(p_old);
        return *this;
    }

    uint32_t GetLength() const override
    {
        if (mp_buffer == nullptr) {
            return 0;
        }
        MutexLocker v_lock(header()->GetMutex());
        return *lengthField();
    }
    const char* GetString() const override
    {
        if (mp_buffer == nullptr) {
            return "";
        }
        MutexLocker v_lock(header()->GetMutex());
        return reinterpret_cast<const char*>(lengthField() + 1);
    }
    bool IsEmpty() const { return GetLength() == 0; }

    // The first min(length, 128) bytes of a NUL-terminated text.
    static FixedString FromLimitedText(const char* cp_text)
    {
        if (cp_text == nullptr) {
            return FixedString();
        }
        size_t v_length = std::strlen(cp_text);
        if (v_length > 128) {
            v_length = 128;
        }
        return v_length == 0 ? FixedString() : FixedString(cp_text, static_cast<uint32_t>(v_length));
    }

    int Compare(const IFixedString& cr_other, bool v_ignore_case = false, uint32_t v_count = 0) const
    {
        const char* cp_mine = GetString();
        const uint32_t v_mine = GetLength();
        const char* cp_other = cr_other.GetString();
        const uint32_t v_other = cr_other.GetLength();
        return compareImpl(cp_mine, v_mine, cp_other, v_other, v_ignore_case, v_count);
    }
    int Compare(const char* cp_text, bool v_ignore_case = false, uint32_t v_count = 0) const
    {
        return compareImpl(GetString(), GetLength(), cp_text, 0, v_ignore_case, v_count);
    }
    bool operator==(const FixedString& cr_other) const { return Compare(cr_other) == 0; }
    bool operator!=(const FixedString& cr_other) const { return Compare(cr_other) != 0; }
    bool operator==(const char* cp_text) const { return Compare(cp_text) == 0; }
    bool operator!=(const char* cp_text) const { return Compare(cp_text) != 0; }

    uint64_t ToNumber(uint64_t v_base_number) const;
    int64_t ToSignedNumber(int64_t v_base_number) const;

    // Reference count of the buffer (0 for the empty string); for tests and diagnostics.
    uint32_t GetRefCountForTest() const
    {
        if (mp_buffer == nullptr) {
            return 0;
        }
        MutexLocker v_lock(header()->GetMutex());
        return header()->GetRefCount();
    }

    friend char* constructionSupportCreateManageData(FixedString& r_target, uint32_t v_n);

private:
    static int compareImpl(const char* cp_a, uint32_t v_a, const char* cp_b, uint32_t v_b, bool v_ignore_case,
                           uint32_t v_count)
    {
        // A counted text of length 0 is empty here, never "up to the first NUL" of a buffer.
        if (v_a == 0) {
            cp_a = "";
        }
        return v_ignore_case ? CompareStringIgnoreCase(cp_a, v_a, cp_b, v_b, v_count)
                             : CompareString(cp_a, v_a, cp_b, v_b, v_count);
    }
    void constructFrom(const char* cp_text, uint32_t v_length);
    SharedMemoryManageData* header() const { return reinterpret_cast<SharedMemoryManageData*>(mp_buffer); }
    uint32_t* lengthField() const
    {
        return reinterpret_cast<uint32_t*>(mp_buffer + sizeof(SharedMemoryManageData));
    }
    static void releaseBuffer(char* p_buffer) noexcept;

    char* mp_buffer = nullptr; // start of the shared block, or null for the empty string
};

inline bool operator<(const FixedString& cr_a, const FixedString& cr_b)
{
    return cr_a.Compare(cr_b, false, 0) < 0;
}

// Allocates a zero-filled block for n characters, makes the target its (only) holder and
// returns where the characters go.
inline char* constructionSupportCreateManageData(FixedString& r_target, uint32_t v_n)
{
    const size_t v_size = SharedMemoryManageData::CalcBufferSize(static_cast<size_t>(v_n) + 5);
    char* p_block = new char[v_size]();
    uint32_t* p_buffer_length = nullptr;
    try {
        p_buffer_length = SharedMemoryManageData::Construct(p_block);
    } catch (...) {
        delete[] p_block;
        throw;
    }
    r_target.mp_buffer = p_block;
    if (p_buffer_length == nullptr) {
        LogAssertFailure(__FILE__, "constructionSupportCreateManageData", __LINE__, "p_buffer_length != nullptr");
        return nullptr;
    }
    reinterpret_cast<SharedMemoryManageData*>(p_block)->AddRef();
    *p_buffer_length = v_n;
    return reinterpret_cast<char*>(p_buffer_length + 1);
}

inline void FixedString::constructFrom(const char* cp_text, uint32_t v_length)
{
    if (cp_text == nullptr) {
        return;
    }
    if (v_length == 0) {
        v_length = static_cast<uint32_t>(std::strlen(cp_text));
        if (v_length == 0) {
            return;
        }
    }
    char* p_chars = constructionSupportCreateManageData(*this, v_length);
    if (p_chars != nullptr) {
        std::memcpy(p_chars, cp_text, v_length);
        p_chars[v_length] = '\0';
    }
}

inline void FixedString::releaseBuffer(char* p_buffer) noexcept
{
    if (p_buffer == nullptr) {
        return;
    }
    SharedMemoryManageData* p_header = reinterpret_cast<SharedMemoryManageData*>(p_buffer);
    try {
        MutexLocker v_lock(p_header->GetMutex());
        if (p_header->Release() > 0) {
            return;
        }
        // Last reference: nobody else can reach the buffer. Unlock, then destroy the
        // mutex together with the memory that holds it.
        v_lock.Detach();
        p_header->GetMutex().ReleaseLock();
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "An error occurred in FixedString::releaseBuffer. (%s)",
                     cr_e.what());
        return;
    }
    p_header->Destruct();
    delete[] p_buffer;
}

inline const FixedString FixedString::Empty{};

// ---- text helpers -------------------------------------------------------------------

namespace detail {
inline int CompareImpl(const char* cp_string1, uint32_t v_length1, const char* cp_string2, uint32_t v_length2,
                       uint32_t v_count, bool v_fold)
{
    if (cp_string1 == nullptr) {
        throw AssertFailedException(__FILE__, __LINE__, "cp_string1 != nullptr");
    }
    if (cp_string2 == nullptr) {
        throw AssertFailedException(__FILE__, __LINE__, "cp_string2 != nullptr");
    }
    const size_t v_len1 = v_length1 != 0 ? v_length1 : std::strlen(cp_string1);
    const size_t v_len2 = v_length2 != 0 ? v_length2 : std::strlen(cp_string2);
    size_t v_pos = 0;
    while (v_pos < v_len1 && v_pos < v_len2) {
        if (v_count > 0 && v_pos >= v_count) {
            return 0;
        }
        int v_byte1 = static_cast<unsigned char>(cp_string1[v_pos]);
        int v_byte2 = static_cast<unsigned char>(cp_string2[v_pos]);
        if (v_fold) {
            if (v_byte1 >= 'A' && v_byte1 <= 'Z') {
                v_byte1 += 'a' - 'A';
            }
            if (v_byte2 >= 'A' && v_byte2 <= 'Z') {
                v_byte2 += 'a' - 'A';
            }
        }
        if (v_byte1 != v_byte2) {
            return v_byte1 - v_byte2;
        }
        ++v_pos;
    }
    if (v_count > 0 && v_pos >= v_count) {
        return 0;
    }
    return (v_pos < v_len1 ? 1 : 0) - (v_pos < v_len2 ? 1 : 0);
}

// The digit table: value of a character, or 16 when it is no digit at all.
inline uint32_t DigitValue(char v_char)
{
    if (v_char >= '0' && v_char <= '9') {
        return static_cast<uint32_t>(v_char - '0');
    }
    if (v_char >= 'A' && v_char <= 'F') {
        return static_cast<uint32_t>(v_char - 'A' + 10);
    }
    if (v_char >= 'a' && v_char <= 'f') {
        return static_cast<uint32_t>(v_char - 'a' + 10);
    }
    return 16;
}

[[noreturn]] inline void ThrowUnexpectedCharacter(char v_char)
{
    char v_sentence[128];
    std::snprintf(v_sentence, sizeof(v_sentence),
                  "An unexpected Charactor(= Non Numeric Character in the world of Base Number '%c') has been detected.",
                  v_char);
    throw BadExpException(v_sentence);
}
} // namespace detail

inline int CompareString(const char* cp_string1, uint32_t v_length1, const char* cp_string2, uint32_t v_length2,
                         uint32_t v_count)
{
    return detail::CompareImpl(cp_string1, v_length1, cp_string2, v_length2, v_count, false);
}

inline int CompareStringIgnoreCase(const char* cp_string1, uint32_t v_length1, const char* cp_string2,
                                   uint32_t v_length2, uint32_t v_count)
{
    return detail::CompareImpl(cp_string1, v_length1, cp_string2, v_length2, v_count, true);
}

inline uint64_t FixedString::ToNumber(uint64_t v_base_number) const
{
    if (!((1U <= v_base_number) && (v_base_number <= 16U))) {
        throw AssertFailedException(__FILE__, __LINE__, "(1U <= v_base_number) && (v_base_number <= 16U)");
    }
    const char* cp_text = GetString();
    const uint32_t v_length = GetLength();
    uint64_t v_value = 0;
    for (uint32_t v_i = 0; v_i < v_length; ++v_i) {
        const uint32_t v_digit = detail::DigitValue(cp_text[v_i]);
        if (v_digit >= v_base_number) {
            detail::ThrowUnexpectedCharacter(cp_text[v_i]);
        }
        uint64_t v_product = 0;
        if (__builtin_mul_overflow(v_value, v_base_number, &v_product) ||
            __builtin_add_overflow(v_product, static_cast<uint64_t>(v_digit), &v_value)) {
            throw IntOverflowException(cp_text);
        }
    }
    return v_value;
}

inline int64_t FixedString::ToSignedNumber(int64_t v_base_number) const
{
    if (!((1 <= v_base_number) && (v_base_number <= 16))) {
        throw AssertFailedException(__FILE__, __LINE__, "(1 <= v_base_number) && (v_base_number <= 16)");
    }
    const char* cp_text = GetString();
    const uint32_t v_length = GetLength();
    const uint64_t v_max = static_cast<uint64_t>(INT64_MAX);
    const uint64_t v_base = static_cast<uint64_t>(v_base_number);
    int v_sign = 0;
    uint64_t v_magnitude = 0;
    bool v_at_min = false; // the magnitude is exactly 2^63 with a minus sign
    for (uint32_t v_i = 0; v_i < v_length; ++v_i) {
        const char v_char = cp_text[v_i];
        if (v_char == '+' || v_char == '-') {
            if (v_sign != 0) {
                throw BadExpException("An unexpected Sign Mark('+' or '-') has been detected.");
            }
            v_sign = v_char == '+' ? 1 : -1;
            continue;
        }
        const uint32_t v_digit = detail::DigitValue(v_char);
        if (v_digit >= v_base) {
            detail::ThrowUnexpectedCharacter(v_char);
        }
        if (v_sign == 0) {
            v_sign = 1;
        }
        if (v_at_min || v_magnitude > v_max / v_base) {
            throw IntOverflowException(cp_text);
        }
        const uint64_t v_next = v_magnitude * v_base + v_digit;
        if (v_next > v_max) {
            if (v_sign == -1 && v_next == v_max + 1) {
                v_at_min = true;
                v_magnitude = v_next;
                continue;
            }
            throw IntOverflowException(cp_text);
        }
        v_magnitude = v_next;
    }
    if (v_at_min) {
        return INT64_MIN;
    }
    return v_sign < 0 ? -static_cast<int64_t>(v_magnitude) : static_cast<int64_t>(v_magnitude);
}

// Cuts the text at every delimiter into views; the delimiter belongs to no piece. Empty
// pieces are null views. first_only: the remainder after the first delimiter is one piece.
inline void SplitString(std::list<StringAdaptor>& r_list, const IFixedString& cr_text, char v_delimiter,
                        bool v_first_only)
{
    r_list.clear();
    const char* cp_text = cr_text.GetString();
    const uint32_t v_length = cr_text.GetLength();
    auto v_piece = [cp_text](uint32_t v_begin, uint32_t v_end) {
        return v_end > v_begin ? StringAdaptor(cp_text + v_begin, v_end - v_begin) : StringAdaptor();
    };
    uint32_t v_begin = 0;
    for (uint32_t v_i = 0; v_i < v_length; ++v_i) {
        if (cp_text[v_i] != v_delimiter) {
            continue;
        }
        r_list.push_back(v_piece(v_begin, v_i));
        v_begin = v_i + 1;
        if (v_first_only) {
            break;
        }
    }
    r_list.push_back(v_piece(v_begin, v_length));
}

// Lines at CR, LF or CR LF; views into the text.
inline void SplitLines(std::vector<StringAdaptor>& r_lines, const IFixedString& cr_text)
{
    std::list<StringAdaptor> v_cr_pieces;
    SplitString(v_cr_pieces, cr_text, '\r', false);
    std::vector<StringAdaptor> v_lines;
    for (const StringAdaptor& cr_piece : v_cr_pieces) {
        const char* cp_piece = cr_piece.GetString();
        uint32_t v_length = cr_piece.GetLength();
        if (v_length == 0) {
            v_lines.emplace_back();
            continue;
        }
        if (cp_piece[0] == '\n') {
            ++cp_piece;
            --v_length;
            if (v_length == 0) {
                v_lines.emplace_back();
                continue;
            }
        }
        std::list<StringAdaptor> v_lf_pieces;
        SplitString(v_lf_pieces, StringAdaptor(cp_piece, v_length), '\n', false);
        v_lines.insert(v_lines.end(), v_lf_pieces.begin(), v_lf_pieces.end());
    }
    r_lines.clear();
    r_lines.insert(r_lines.end(), v_lines.begin(), v_lines.end());
}

} // namespace DURedEzo_RazirOvEVud
