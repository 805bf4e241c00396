// test_json.cpp
// The JSON value classes: byte-exact output, strict parsing, ownership and index errors.
#include "DURedEzo_JSON.h"

#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "DURedEzo_ErrorInfo.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// Copies by pointer and length, so a NUL byte in the output would show up in a comparison instead
// of ending the text early. The FixedString is held in a local because GetString is read from it
// before the copy is made.
std::string Exp(const JSONValueBase& cr_value)
{
    const FixedString v_text = cr_value.GetJSONExp();
    return std::string(v_text.GetString(), v_text.GetLength());
}

// The size goes along with the pointer, so bytes behind a NUL reach the parser too. A caller that
// passes a plain literal still loses them, since std::string then stops at the first NUL; such a
// test must build the string with a length.
std::shared_ptr<JSONValueBase> ParseText(const std::string& cr_text)
{
    return JSONValueBase::Parse(StringAdaptor(cr_text.data(), static_cast<uint32_t>(cr_text.size())));
}

// The message of the AssertFailedException that the call throws, or "" when none.
template <typename F>
std::string AssertMessageOf(F&& r_call)
{
    // Only the assertion's exception is caught. Another type passes through and fails the test, so
    // a wrong kind of error is not mistaken for "no error".
    try {
        r_call();
    } catch (const AssertFailedException& cr_e) {
        return cr_e.what();
    }
    return "";
}

} // namespace

TEST(JsonSerialize, MessageWithEscapedSolidusIsByteExact)
{
    auto p_message = std::make_shared<JSONValue_Object>();
    EXPECT_TRUE(p_message->SetValue("method", std::make_shared<JSONValue_String>("a")));
    EXPECT_TRUE(p_message->SetValue("job_id", std::make_shared<JSONValue_String>("/x")));
    EXPECT_EQ(R"({"method":"a","job_id":"\/x"})", Exp(*p_message));
}

TEST(JsonSerialize, NumbersUsePercent1_17g)
{
    struct Case {
        double v_number;
        const char* cp_expected;
    };
    // The rows follow from 17 significant digits with trailing zeros dropped. 0.5 is exact in
    // binary and stays short, 0.1 is not and shows its 17th digit. The exponent form starts at
    // 1e17: 2^54 has 17 digits and is written in full, 1e20 is not. On the small side it starts
    // below 1e-4, hence the form of 1e-7.
    const Case v_cases[] = {
        {0.1, "0.10000000000000001"},
        {0.5, "0.5"},
        {2000000, "2000000"},
        {1e20, "1e+20"},
        {-1, "-1"},
        {0, "0"},
        {-0.0, "0"},                                 // negative zero written as 0
        {9007199254740992.0, "9007199254740992"},  // 2^53, still an integer
        {18014398509481984.0, "18014398509481984"}, // 2^54, a double printed without ".0"
        {1e-7, "9.9999999999999995e-08"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_expected);
        JSONValue_Number v_number(cr_case.v_number);
        EXPECT_EQ(cr_case.cp_expected, Exp(v_number));
        // Writing must not change the stored number. For -0.0 this compares equal to 0 as well, so
        // the sign is checked by the text alone.
        EXPECT_EQ(cr_case.v_number, v_number.GetValue());
    }
}

TEST(JsonSerialize, ParsedNumbersAreWrittenTheSameWay)
{
    // json-c would keep the parsed text ("0.50", "1e20", "1.0"); the classes reprint.
    EXPECT_EQ("[0.5,1e+20,1,0.10000000000000001,-3]", Exp(*ParseText("[0.50, 1e20, 1.0, 0.1, -3]")));
}

TEST(JsonSerialize, NonFiniteNumbersAreRefused)
{
    // The queue is reached through static calls and outlives a single test, so it is emptied on
    // both sides: no earlier report counts here and none is left for the next test.
    FaultReportQueue::ClearForTest();
    for (double v_number : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        // The search is for the text of the failed condition. When nothing is thrown the message
        // is "" and the search fails too, so one check covers both the throw and its cause.
        EXPECT_NE(std::string::npos,
                  AssertMessageOf([&] { JSONValue_Number v_bad(v_number); }).find("p_json_value != nullptr"));
    }
    FaultReportQueue::ClearForTest();
}

TEST(JsonSerialize, SettingAMemberTwiceKeepsItsFirstPosition)
{
    JSONValue_Object v_object;
    v_object.SetValue("method", std::make_shared<JSONValue_String>("first"));
    v_object.SetValue("job_id", std::make_shared<JSONValue_Number>(7));
    // Setting an existing key replaces its value in place: "method" stays ahead of "job_id" and
    // the count stays 2. Removing and appending again would change the byte order of the message.
    v_object.SetValue("method", std::make_shared<JSONValue_String>("second"));
    EXPECT_EQ(R"({"method":"second","job_id":7})", Exp(v_object));
    EXPECT_EQ(2U, v_object.GetCount());
}

TEST(JsonSerialize, StringsFromNullAndEmptyTexts)
{
    // The cast gives the null the type of a C string. A null text and an empty one both become an
    // empty JSON string, not the JSON null.
    EXPECT_EQ(R"("")", Exp(JSONValue_String(static_cast<const char*>(nullptr))));
    EXPECT_EQ(R"("")", Exp(JSONValue_String(FixedString())));
    // The whole counted text, a NUL byte included.
    EXPECT_EQ(R"("a\u0000b")", Exp(JSONValue_String(StringAdaptor("a\0b", 3))));
}

TEST(JsonSerialize, NullBooleanArrayAndNesting)
{
    auto p_root = std::make_shared<JSONValue_Object>();
    auto p_list = std::make_shared<JSONValue_Array>();
    EXPECT_TRUE(p_list->Append(std::make_shared<JSONValue_Boolean>(true)));
    EXPECT_TRUE(p_list->Append(std::make_shared<JSONValue_Boolean>(false)));
    // The null is taken from the parser. A parsed root owns its value, so the list can take it
    // over just like the values built directly.
    EXPECT_TRUE(p_list->Append(ParseText("null")));
    EXPECT_TRUE(p_root->SetValue("list", p_list));
    EXPECT_EQ(R"({"list":[true,false,null]})", Exp(*p_root));
    // p_list was handed to p_root above, yet it still reads its elements: after the move it serves
    // as a view into the tree.
    EXPECT_EQ("null", Exp(*p_list->GetValue(2)));
    EXPECT_EQ(JSONTypeNull, p_list->GetValue(2)->GetType());
}

TEST(JsonString, InvalidUtf8IsRefused)
{
    struct Case {
        const char* cp_text;
        uint32_t v_length;
        bool v_valid;
        const char* cp_why;
    };
    // Lengths are given by hand, so a sequence can be cut in the middle. The bound is tested from
    // both sides: F4 8F BF BF is the highest code point and passes, F4 90 80 80 is the next one
    // and is refused.
    const Case v_cases[] = {
        {"\xFF", 1, false, "byte 0xFF"},
        {"a\xC0\x80", 3, false, "overlong NUL"},
        {"\xE0\x80\xAF", 3, false, "overlong solidus"},
        {"\xED\xA0\x80", 3, false, "surrogate U+D800"},
        {"\xF4\x90\x80\x80", 4, false, "beyond U+10FFFF"},
        {"\xE2\x82", 2, false, "cut sequence"},
        {"\x80", 1, false, "lone continuation byte"},
        {"\xC3\xA9", 2, true, "U+00E9"},
        {"\xE2\x82\xAC", 3, true, "U+20AC"},
        {"\xF0\x9F\x98\x80", 4, true, "U+1F600"},
        {"\xF4\x8F\xBF\xBF", 4, true, "U+10FFFF"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        // The refusal must come from the constructor: the lambda never asks for the output, so a
        // value that only failed when written would not pass these rows.
        const std::string v_message =
            AssertMessageOf([&] { JSONValue_String v_value(StringAdaptor(cr_case.cp_text, cr_case.v_length)); });
        if (cr_case.v_valid) {
            EXPECT_EQ("", v_message);
        } else {
            EXPECT_NE(std::string::npos, v_message.find("p_json_value != nullptr")) << v_message;
        }
    }
    FaultReportQueue::ClearForTest();
}

TEST(JsonParse, MalformedTextThrowsAndQueuesOneReport)
{
    // Comments, single quotes, NaN and a comma before the closing bracket are extensions that
    // lenient parsers accept; here each must fail. The rows are C strings, so a raw NUL byte
    // cannot be tested in this table.
    const char* const cp_cases[] = {
        "not json",
        "{\"a\":1 /* comment */}",
        "// comment\n{\"a\":1}",
        "{\"a\":1} garbage",
        "{\"a\":1}{}",
        "{'a':1}",
        "[1,2,]",
        "{\"a\":NaN}",
        "",
        "   ",
        "[\"\xFF\"]",
        "\"unterminated",
        "[-Infinity]",
        "[\"a\tb\"]",        // raw control character in a string
        "[\"\\ud800\"]",     // unpaired surrogate escape
        "[\"\\udc00x\"]",
        "[1] [2]",
        "-.0",
        "[1.]",
        "[01]",
        "[1e]",
        "[.5]",
        "[+1]",
        "[nul]",
        "[truefalse]",
        "8888e888", // beyond the double range
        // Strings and keys that are not valid UTF-8 could never be written back.
        "[\"\xC0\xAF\"]",         // overlong solidus
        "[\"\xE0\x80\xAF\"]",     // overlong solidus, three bytes
        "[\"\xED\xA0\x80\"]",     // surrogate U+D800 as raw bytes
        "[\"\xF4\x90\x80\x80\"]", // beyond U+10FFFF
        "{\"\xC0\xAF\":1}",
        "{\"\xED\xA0\x80\":1}",
        "{\"job\":{\"\xF4\x90\x80\x80\":1}}",
    };
    for (const char* cp_text : cp_cases) {
        SCOPED_TRACE(cp_text);
        // Cleared for each row, so that the count of 1 below belongs to this text alone and not to
        // the rows before it.
        FaultReportQueue::ClearForTest();
        const std::string v_message = AssertMessageOf([&] { ParseText(cp_text); });
        // This condition text differs from the one a refused string or number value gives, so the
        // row also proves that the parser did the refusing.
        EXPECT_NE(std::string::npos, v_message.find("((false) == false)")) << v_message;
        EXPECT_EQ(1U, FaultReportQueue::GetQueuedCount());
        ErrorInfo v_info;
        if (!FaultReportQueue::PeekOldest(v_info)) {
            continue; // the count above has failed; go on with the other rows
        }
        EXPECT_EQ(errorSoftException, (*v_info.mp_items)[FixedString("code")]);
    }
    FaultReportQueue::ClearForTest();
}

// A NUL would cut a key or a value short for every reader of it: strict JSON that holds one
// is refused, as bad input (its own exception, no fault report), not as a fault of the
// software: no assertion, and no "errorSoftException" queued.
// One token's text can be read with the NUL kept within its length.
TEST(JsonParse, TextHoldingAnEscapedNulIsRefusedAsBadInputWithoutAReport)
{
    // The doubled backslash leaves the six characters of the escape in the text and no real NUL
    // byte, so each row reaches the parser whole. The NUL appears only when the escape is decoded,
    // in a key, a value, a bare string or deeper down.
    const char* const cp_cases[] = {
        "{\"a\\u0000b\":1}",
        "{\"\\u0000\":1}",
        "{\"job_id\":\"nul-\\u0000-tail\"}",
        "[\"a\\u0000b\"]",
        "\"\\u0000\"",
        "{\"a\":[{\"b\":\"\\u0000\"}]}",
    };
    for (const char* cp_text : cp_cases) {
        SCOPED_TRACE(cp_text);
        FaultReportQueue::ClearForTest();
        EXPECT_THROW(ParseText(cp_text), ExceptionJsonTextHoldsNul);
        EXPECT_EQ(0U, FaultReportQueue::GetQueuedCount());
    }
    // 17 counts the token as written: two quotes, 4 characters, the 6 of the escape and 5 more.
    // Decoding turns the escape into one byte, which gives the 10 bytes compared below.
    const FixedString v_text = DecodeJsonStringToken(StringAdaptor("\"nul-\\u0000-tail\"", 17));
    EXPECT_EQ(std::string("nul-\0-tail", 10), std::string(v_text.GetString(), v_text.GetLength()));
    FaultReportQueue::ClearForTest();
    EXPECT_THROW(DecodeJsonStringToken(StringAdaptor("\"nul-\\u0000", 11)), AssertFailedException) << "cut short";
    // "12" is valid JSON, so parsing succeeds and the failure is one of type. That is why a
    // bad_cast is expected here and an assertion for the cut token.
    EXPECT_THROW(DecodeJsonStringToken(StringAdaptor("12", 2)), std::bad_cast) << "no string";
    FaultReportQueue::ClearForTest();
}

TEST(JsonParse, NulByteAfterTheValueIsGarbage)
{
    FaultReportQueue::ClearForTest();
    // The object is 7 characters long; the explicit 8 takes in the NUL behind it. Without the
    // length the string would end at 7 and the text would be valid.
    EXPECT_THROW(ParseText(std::string("{\"a\":1}\0", 8)), AssertFailedException);
    FaultReportQueue::ClearForTest();
}

TEST(JsonParse, TrailingBlanksAndByteOrderMarkAreAccepted)
{
    EXPECT_EQ(R"({"a":1})", Exp(*ParseText("{\"a\":1} \r\n\t")));
    EXPECT_EQ(R"({"a":1})", Exp(*ParseText("\xEF\xBB\xBF{\"a\":1}")));
    // Scalars at the very end of the text (json-c needs a byte after them).
    EXPECT_EQ("null", Exp(*ParseText("null")));
    EXPECT_EQ("-12", Exp(*ParseText("-12")));
    EXPECT_EQ("true", Exp(*ParseText("true")));
    // Both spellings of negative zero come out as 0, and exponents are resolved before writing:
    // 1.2e1 gives 12 and 25e-2 gives 0.25.
    EXPECT_EQ("[0,0,-1.4999999999999999e-07,12,0.25]", Exp(*ParseText("[-0,-0.0,-1.5E-7,1.2e1,25e-2]")));
    // The two escapes form one surrogate pair: 0x3D * 0x400 + 0x200 + 0x10000 is U+1F600. It is
    // written back as its four UTF-8 bytes, not as escapes.
    EXPECT_EQ("[\"\xF0\x9F\x98\x80\"]", Exp(*ParseText("[\"\\ud83d\\ude00\"]")));
    EXPECT_EQ("[\"a\\u0001b\"]", Exp(*ParseText("[\"a\\u0001b\"]"))) << "other control escapes are text";
}

TEST(JsonParse, MemberAccessGivesTypedViews)
{
    auto p_root = ParseText(R"({"a":1,"s":"t\/u","o":{"b":true},"l":[1,"x"],"n":null})");
    ASSERT_EQ(JSONTypeObject, p_root->GetType());
    EXPECT_TRUE(p_root->IsOwner());
    auto p_object = std::dynamic_pointer_cast<JSONValue_Object>(p_root);
    ASSERT_NE(nullptr, p_object);

    auto p_a = std::dynamic_pointer_cast<JSONValue_Number>(p_object->GetValue("a"));
    ASSERT_NE(nullptr, p_a);
    EXPECT_EQ(1.0, p_a->GetValue());
    // The parsed root is the owner; what GetValue returns for a member is a view that owns
    // nothing.
    EXPECT_FALSE(p_a->IsOwner());
    EXPECT_STREQ("t/u", std::dynamic_pointer_cast<JSONValue_String>(p_object->GetValue("s"))->GetValue());
    auto p_inner = std::dynamic_pointer_cast<JSONValue_Object>(p_object->GetValue("o"));
    ASSERT_NE(nullptr, p_inner);
    EXPECT_TRUE(std::dynamic_pointer_cast<JSONValue_Boolean>(p_inner->GetValue("b"))->GetValue());
    auto p_list = std::dynamic_pointer_cast<JSONValue_Array>(p_object->GetValue("l"));
    ASSERT_NE(nullptr, p_list);
    EXPECT_EQ(2U, p_list->GetCount());
    EXPECT_EQ(JSONTypeString, p_list->GetValue(1)->GetType());
    EXPECT_EQ(JSONTypeNull, p_object->GetValue("n")->GetType());

    // Members are also reached by position, counted from 0 in the order of the text, so 1 is "s".
    auto v_member = p_object->GetMember(1);
    EXPECT_EQ(FixedString("s"), v_member.first);
    EXPECT_EQ(JSONTypeString, v_member.second->GetType());
}

TEST(JsonParse, MissingMemberAndIndexThrowJSONIndexException)
{
    auto p_object = std::dynamic_pointer_cast<JSONValue_Object>(ParseText(R"({"a":1,"o":{"b":2}})"));
    ASSERT_NE(nullptr, p_object);
    EXPECT_THROW(p_object->GetValue("b"), JSONIndexException);
    EXPECT_THROW(p_object->GetValue("o.b"), JSONIndexException); // no dotted paths
    EXPECT_THROW(p_object->GetValue("A"), JSONIndexException);
    EXPECT_THROW(p_object->Remove("zz"), JSONIndexException);
    // The object has two members, so 2 is the first position past the end.
    EXPECT_THROW(p_object->GetMember(2), JSONIndexException);

    JSONValue_Array v_array;
    v_array.Append(std::make_shared<JSONValue_Number>(1));
    v_array.Append(std::make_shared<JSONValue_Number>(2));
    EXPECT_NO_THROW(v_array.GetValue(1));
    EXPECT_THROW(v_array.GetValue(2), JSONIndexException); // index equal to the count
    EXPECT_THROW(v_array.Remove(2), JSONIndexException);
    // Removing an element closes the gap: the 2 moves from index 1 to index 0.
    v_array.Remove(0);
    EXPECT_EQ("[2]", Exp(v_array));
}

TEST(JsonOwnership, AddingMovesOwnershipAndViewsAreRefused)
{
    auto p_first = std::make_shared<JSONValue_Object>();
    auto p_second = std::make_shared<JSONValue_Object>();
    auto p_text = std::make_shared<JSONValue_String>("v");
    EXPECT_TRUE(p_first->SetValue("k", p_text));
    EXPECT_FALSE(p_text->IsOwner());
    // The value belongs to p_first now: a second container cannot take it.
    EXPECT_FALSE(p_second->SetValue("k", p_text));
    // A view fetched from a container is refused just like the original pointer. Otherwise two
    // trees would hold the same value.
    EXPECT_FALSE(p_second->SetValue("k", p_first->GetValue("k")));
    EXPECT_EQ("{}", Exp(*p_second));
    // No container may hold itself or an ancestor.
    EXPECT_FALSE(p_first->SetValue("self", p_first));
    auto p_inner = std::make_shared<JSONValue_Object>();
    EXPECT_TRUE(p_first->SetValue("inner", p_inner));
    // p_first still owns its value, so the ownership check alone would let this pass; it has to be
    // refused because p_first is an ancestor of the target.
    EXPECT_FALSE(std::dynamic_pointer_cast<JSONValue_Object>(p_first->GetValue("inner"))->SetValue("up", p_first));
    // A refused SetValue leaves the ownership where it was, and the final text shows that the null
    // did not overwrite "k" either.
    EXPECT_TRUE(p_first->IsOwner());
    EXPECT_FALSE(p_first->SetValue("k", nullptr));
    EXPECT_EQ(R"({"k":"v","inner":{}})", Exp(*p_first));
}

TEST(JsonOwnership, DroppingViewsKeepsTheTree)
{
    auto p_root = std::dynamic_pointer_cast<JSONValue_Object>(ParseText(R"({"a":{"b":[1,2]}})"));
    ASSERT_NE(nullptr, p_root);
    {
        auto p_view = p_root->GetValue("a");
        auto p_deeper = std::dynamic_pointer_cast<JSONValue_Object>(p_view)->GetValue("b");
    } // views gone; the tree must be whole (ASan reports a use after free otherwise)
    EXPECT_EQ(R"({"a":{"b":[1,2]}})", Exp(*p_root));
    p_root.reset(); // frees the whole tree (LeakSanitizer checks)
}

TEST(JsonNumber, SetValueKeepsTheKindWhereItCan)
{
    auto p_root = std::dynamic_pointer_cast<JSONValue_Object>(ParseText(R"({"i":1,"d":0.5})"));
    auto p_i = std::dynamic_pointer_cast<JSONValue_Number>(p_root->GetValue("i"));
    auto p_d = std::dynamic_pointer_cast<JSONValue_Number>(p_root->GetValue("d"));
    // Both writes go through views and must show up in the root's text. The 3 stored in the former
    // 0.5 is written without a fraction.
    p_i->SetValue(42);
    p_d->SetValue(3);
    EXPECT_EQ(R"({"i":42,"d":3})", Exp(*p_root));
    JSONValue_Number v_owned(1);
    // A number that began as 1 must accept a fraction; if it were held to whole numbers, the 0.25
    // would be lost.
    v_owned.SetValue(0.25);
    EXPECT_EQ("0.25", Exp(v_owned));
}
