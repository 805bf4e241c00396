// FixedString, StringAdaptor and the text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_String.h"

using namespace DURedEzo_RazirOvEVud;

namespace {
// Builds the string from the reported length instead of stopping at the first NUL, so a text with
// a NUL inside is compared whole.
std::string Text(const IFixedString& cr_string)
{
    return std::string(cr_string.GetString(), cr_string.GetLength());
}
} // namespace

TEST(FixedStringTest, EmptyFormsOwnNoBuffer)
{
    // A null text counts as empty even when a length of 5 comes with it. A reference count of 0
    // means that there is no shared buffer, and a copy of an empty string must not create one.
    const FixedString v_cases[] = {FixedString(nullptr, 5), FixedString("", 0), FixedString(""), FixedString()};
    for (const FixedString& cr_string : v_cases) {
        EXPECT_EQ(cr_string.GetRefCountForTest(), 0U);
        EXPECT_STREQ(cr_string.GetString(), "");
        EXPECT_EQ(cr_string.GetLength(), 0U);
        EXPECT_TRUE(cr_string.IsEmpty());
        const FixedString v_copy(cr_string);
        EXPECT_EQ(v_copy.GetRefCountForTest(), 0U);
    }
}

TEST(FixedStringTest, LengthRules)
{
    // Length 0 means "measure up to the NUL", so "abc" gives 3. It does not ask for an empty
    // string.
    EXPECT_EQ(FixedString("abc", 0).GetLength(), 3U);
    // The array has no terminator of its own, so the string must add one: index 3, just past the
    // three counted bytes, has to read as NUL. EXPECT_STREQ stops at the inner NUL and therefore
    // sees only "a", although the length is 3.
    const char v_bytes[] = {'a', '\0', 'c'};
    const FixedString v_counted(v_bytes, 3);
    EXPECT_EQ(v_counted.GetLength(), 3U);
    EXPECT_STREQ(v_counted.GetString(), "a");
    EXPECT_EQ(v_counted.GetString()[3], '\0');
}

TEST(FixedStringTest, CopiesShareOneBufferAndSelfAssignmentKeepsCount)
{
    FixedString v_a("shared");
    {
        FixedString v_b(v_a);
        FixedString v_c;
        v_c = v_b;
        // v_a, v_b and v_c hold the same buffer, hence 3, and the pointers are equal because no
        // text was copied. Leaving the block drops two holders and brings the count back to 1.
        EXPECT_EQ(v_a.GetRefCountForTest(), 3U);
        EXPECT_EQ(v_a.GetString(), v_c.GetString());
    }
    EXPECT_EQ(v_a.GetRefCountForTest(), 1U);
    FixedString& r_alias = v_a;
    // With a count of 1, an assignment that released the old buffer before taking the new one
    // would free the very text it is about to share.
    v_a = r_alias;
    EXPECT_EQ(v_a.GetRefCountForTest(), 1U);
    EXPECT_EQ(Text(v_a), "shared");
    v_a = FixedString::Empty;
    EXPECT_TRUE(v_a.IsEmpty());
}

TEST(FixedStringTest, FromLimitedText)
{
    const std::string v_long(200, 'x');
    // Of the 200 characters the first 128 are kept; a shorter text such as "short" comes through
    // unchanged.
    EXPECT_EQ(Text(FixedString::FromLimitedText(v_long.c_str())), std::string(128, 'x'));
    EXPECT_TRUE(FixedString::FromLimitedText("").IsEmpty());
    EXPECT_EQ(Text(FixedString::FromLimitedText("short")), "short");
}

TEST(FixedStringTest, DeepCopyFromAdaptor)
{
    // Eleven characters: five, a NUL, and five more. Measured with length 0 the text ends at
    // "hello"; counted as 11 it keeps everything.
    const char* cp_text = "hello\0world";
    const StringAdaptor v_measured(cp_text, 0);
    // The cast selects the constructor that takes the interface, which is the one that copies the
    // text of any IFixedString.
    EXPECT_EQ(Text(FixedString(static_cast<const IFixedString&>(v_measured))), "hello");
    const StringAdaptor v_counted(cp_text, 11);
    EXPECT_EQ(FixedString(static_cast<const IFixedString&>(v_counted)).GetLength(), 11U);
}

TEST(StringAdaptorTest, NullTextReadsAsEmptyWhateverItsLength)
{
    const StringAdaptor v_view(nullptr, 5);
    EXPECT_STREQ(v_view.GetString(), "");
    EXPECT_EQ(v_view.GetLength(), 0U);
    // A deep copy of it is empty and reads no memory.
    EXPECT_TRUE(FixedString(static_cast<const IFixedString&>(v_view)).IsEmpty());
}

// A length of 0 means that the text is measured up to its NUL. A count of 0 compares the whole
// texts, any other count only that many leading characters.
struct CompareCase {
    const char* a;
    uint32_t len_a;
    const char* b;
    uint32_t len_b;
    uint32_t count;
    bool ignore_case;
    int expected;
};

TEST(TextHelpers, CompareTable)
{
    const CompareCase cases[] = {
        {"abc", 0, "abd", 0, 0, false, 'c' - 'd'},
        {"ab", 0, "abc", 0, 0, false, -1},
        {"abc", 0, "ab", 0, 0, false, 1},
        {"", 0, "", 0, 0, false, 0},
        {"abc", 2, "ab", 0, 0, false, 0},
        {"HTTPS", 0, "https", 0, 5, true, 0},
        {"https://x", 0, "https", 0, 5, true, 0},
        {"http", 0, "https", 0, 5, true, -1},
        {"\xC3", 0, "z", 0, 0, false, 0xC3 - 'z'},
        {"a\0b", 3, "a\0c", 3, 0, false, 'b' - 'c'},
        {"ABC", 0, "abd", 0, 0, true, 'c' - 'd'},
    };
    for (const CompareCase& c : cases) {
        const int v_result = c.ignore_case ? CompareStringIgnoreCase(c.a, c.len_a, c.b, c.len_b, c.count)
                                           : CompareString(c.a, c.len_a, c.b, c.len_b, c.count);
        EXPECT_EQ(v_result, c.expected) << c.a << " vs " << c.b;
    }
    // A null text is refused on either side, unlike in the FixedString constructor, where it reads
    // as empty.
    EXPECT_THROW(CompareString(nullptr, 0, "a", 0, 0), AssertFailedException);
    EXPECT_THROW(CompareString("a", 0, nullptr, 0, 0), AssertFailedException);
}

TEST(TextHelpers, MapOrderIsByteWise)
{
    // 'B' is 66 and 'a' is 97, so capitals sort before small letters. A prefix sorts before the
    // longer text, and equal texts are not less than each other, as an ordered map requires.
    EXPECT_TRUE(FixedString("B") < FixedString("a"));
    EXPECT_TRUE(FixedString("a") < FixedString("ab"));
    EXPECT_FALSE(FixedString("ab") < FixedString("ab"));
}

struct NumberCase {
    const char* text;
    uint64_t base;
    // Read only for OK rows; the 0 in the other rows is a filler.
    uint64_t expected;
    enum { OK, OVERFLOW, BADEXP } outcome;
};

TEST(TextHelpers, ToNumberTable)
{
    // 18446744073709551615 is the largest 64-bit value and one more must overflow, not wrap to 0.
    // An empty text is 0, while a leading blank is an error. Base 1 knows only the digit 0, so
    // "000" passes and "1" fails. In base 8, "777" is 7 * 64 + 7 * 8 + 7 = 511.
    const NumberCase cases[] = {
        {"", 10, 0, NumberCase::OK},
        {"18446744073709551615", 10, UINT64_MAX, NumberCase::OK},
        {"18446744073709551616", 10, 0, NumberCase::OVERFLOW},
        {"99999999999999999999", 10, 0, NumberCase::OVERFLOW},
        {"12a", 10, 0, NumberCase::BADEXP},
        {"ff", 16, 255, NumberCase::OK},
        {"FF", 16, 255, NumberCase::OK},
        {" 1", 10, 0, NumberCase::BADEXP},
        {"000", 1, 0, NumberCase::OK},
        {"1", 1, 0, NumberCase::BADEXP},
        {"777", 8, 511, NumberCase::OK},
        {"8", 8, 0, NumberCase::BADEXP},
    };
    for (const NumberCase& c : cases) {
        const FixedString v_text(c.text);
        switch (c.outcome) {
        case NumberCase::OK:
            EXPECT_EQ(v_text.ToNumber(c.base), c.expected) << c.text;
            break;
        case NumberCase::OVERFLOW:
            EXPECT_THROW(v_text.ToNumber(c.base), IntOverflowException) << c.text;
            break;
        case NumberCase::BADEXP:
            EXPECT_THROW(v_text.ToNumber(c.base), BadExpException) << c.text;
            break;
        }
    }
    // Bases run from 1 to 16; the values just outside are a caller's mistake and raise the
    // assertion exception, not a parse error.
    EXPECT_THROW(FixedString("1").ToNumber(0), AssertFailedException);
    EXPECT_THROW(FixedString("1").ToNumber(17), AssertFailedException);
    try {
        FixedString("12a").ToNumber(10);
        FAIL();
    } catch (const BadExpException& cr_e) {
        // The message names the offending character, here the 'a' that would be a digit in base
        // 16.
        EXPECT_STREQ(cr_e.what(), "Bad expression (\"An unexpected Charactor(= Non Numeric Character in the world of "
                                  "Base Number 'a') has been detected.\")");
    }
    try {
        FixedString("18446744073709551616").ToNumber(10);
        FAIL();
    } catch (const IntOverflowException& cr_e) {
        EXPECT_STREQ(cr_e.what(), "Integer overflows. (\"18446744073709551616\")");
    }
}

struct SignedCase {
    const char* text;
    int64_t expected;
    enum { OK, OVERFLOW, BADEXP } outcome;
};

TEST(TextHelpers, ToSignedNumberTable)
{
    // The limit depends on the sign: 9223372036854775808 fits with a minus and overflows without
    // one. A sign alone gives 0, like the empty text. A second sign, or one after a digit, is a
    // bad expression.
    const SignedCase cases[] = {
        {"", 0, SignedCase::OK},
        {"-9223372036854775808", INT64_MIN, SignedCase::OK},
        {"9223372036854775807", INT64_MAX, SignedCase::OK},
        {"+9223372036854775807", INT64_MAX, SignedCase::OK},
        {"9223372036854775808", 0, SignedCase::OVERFLOW},
        {"-92233720368547758080", 0, SignedCase::OVERFLOW},
        {"-9223372036854775809", 0, SignedCase::OVERFLOW},
        {"+-1", 0, SignedCase::BADEXP},
        {"1-", 0, SignedCase::BADEXP},
        {"-", 0, SignedCase::OK},
        {"-42", -42, SignedCase::OK},
        {"4x", 0, SignedCase::BADEXP},
    };
    for (const SignedCase& c : cases) {
        const FixedString v_text(c.text);
        switch (c.outcome) {
        case SignedCase::OK:
            EXPECT_EQ(v_text.ToSignedNumber(10), c.expected) << c.text;
            break;
        case SignedCase::OVERFLOW:
            EXPECT_THROW(v_text.ToSignedNumber(10), IntOverflowException) << c.text;
            break;
        case SignedCase::BADEXP:
            EXPECT_THROW(v_text.ToSignedNumber(10), BadExpException) << c.text;
            break;
        }
    }
    try {
        FixedString("+-1").ToSignedNumber(10);
        FAIL();
    } catch (const BadExpException& cr_e) {
        // A misplaced sign has its own message, distinct from the one for a non-numeric character.
        EXPECT_STREQ(cr_e.what(), "Bad expression (\"An unexpected Sign Mark('+' or '-') has been detected.\")");
    }
}

namespace {
std::vector<std::string> Pieces(const std::list<StringAdaptor>& cr_list)
{
    std::vector<std::string> v_result;
    for (const StringAdaptor& cr_piece : cr_list) {
        v_result.push_back(Text(cr_piece));
    }
    return v_result;
}
// Copies each line into a std::string before returning, so the result does not depend on v_source,
// which ends with this function.
std::vector<std::string> Lines(const std::string& cr_text)
{
    std::vector<StringAdaptor> v_lines;
    const FixedString v_source(cr_text.c_str(), static_cast<uint32_t>(cr_text.size()));
    SplitLines(v_lines, v_source);
    std::vector<std::string> v_result;
    for (const StringAdaptor& cr_line : v_lines) {
        v_result.push_back(Text(cr_line));
    }
    return v_result;
}
} // namespace

TEST(TextHelpers, SplitStringTable)
{
    struct Case {
        const char* text;
        bool first_only;
        std::vector<std::string> expected;
    };
    // Each separator adds a piece, even an empty one: "a,,b" has two commas and gives three
    // pieces, and "" gives one empty piece. With first_only the rest stays whole after the first
    // comma, as in "b,c".
    const Case cases[] = {
        {"a,,b", false, {"a", "", "b"}},
        {",a", false, {"", "a"}},
        {"a,", false, {"a", ""}},
        {"", false, {""}},
        {"a,b,c", true, {"a", "b,c"}},
        {"a,", true, {"a", ""}},
        {"abc", false, {"abc"}},
    };
    for (const Case& c : cases) {
        std::list<StringAdaptor> v_list;
        // An entry left from earlier use must vanish: SplitString replaces the list's content and
        // does not append to it.
        v_list.emplace_back("stale", 0);
        const FixedString v_text(c.text);
        SplitString(v_list, v_text, ',', c.first_only);
        EXPECT_EQ(Pieces(v_list), c.expected) << c.text;
    }
}

TEST(TextHelpers, SplitLinesTable)
{
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // "\r\n" is one break, but two '\r' in a row are two and leave an empty line between them. A
    // break at the end yields a last empty line, whereas a '\n' at the very start yields none.
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"a\nb\n", {"a", "b", ""}},
        {"HTTP/1.1 200 OK\r\n\r\nbody", {"HTTP/1.1 200 OK", "", "body"}},
        {"", {""}},
        {"\na", {"a"}},
        {"a\r\rb", {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Lines(c.text), c.expected);
    }
}

// Eight threads copy and drop copies of one text; the buffer goes exactly once, at the end.
TEST(FixedStringConcurrency, SharedByEightThreads)
{
    FixedString v_source("a text shared by many threads");
    std::atomic<bool> v_go{false};
    std::vector<std::thread> v_threads;
    for (int v_t = 0; v_t < 8; ++v_t) {
        v_threads.emplace_back([&v_source, &v_go]() {
            // Holds the threads until all eight exist, so that their copying overlaps.
            while (!v_go.load()) {
            }
            for (int v_i = 0; v_i < 100000; ++v_i) {
                FixedString v_copy(v_source);
                FixedString v_other;
                // Each pass takes two more references and drops both at its end. Over all threads
                // that is 1,600,000 increments and as many decrements; a lost update would show in
                // the final count.
                v_other = v_copy;
                if (v_other.GetLength() != 29) {
                    ADD_FAILURE();
                    return;
                }
            }
        });
    }
    v_go.store(true);
    for (std::thread& r_thread : v_threads) {
        r_thread.join();
    }
    EXPECT_EQ(v_source.GetRefCountForTest(), 1U);
}

// The last holder can be any thread: each thread drops its own copy last at random.
TEST(FixedStringConcurrency, LastReferenceDroppedByAnyThread)
{
    for (int v_round = 0; v_round < 200; ++v_round) {
        std::vector<std::thread> v_threads;
        {
            // This holder ends with the block while the threads may still be running, so the last
            // release can fall to this thread or to one of the four.
            FixedString v_text("short-lived");
            for (int v_t = 0; v_t < 4; ++v_t) {
                // The capture copies the text while v_text still exists, so no thread reads v_text
                // itself. The lambda is mutable because it assigns to its own copy.
                v_threads.emplace_back([v_copy = FixedString(v_text)]() mutable {
                    FixedString v_again(v_copy);
                    // v_again still holds the buffer here; it lets go when the lambda returns.
                    v_copy = FixedString::Empty;
                });
            }
        }
        for (std::thread& r_thread : v_threads) {
            r_thread.join();
        }
    }
}
