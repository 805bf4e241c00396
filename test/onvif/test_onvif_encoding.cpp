// test_onvif_encoding.cpp
// Value encoding: durations, seconds, floats, and the reading rules that every data type
// follows (local names, first/last/all matches, attributes, number conversion).
#include "OnvifValueEncoding.h"

#include <climits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <zeep/xml/document.hpp>

#include "OnvifTypes.h"
#include "SoapUtil.h"
#include "support/LogCapture.h"

using namespace ONVIFCommunicationLib;

namespace {

// A record with one member of each kind, to show the shared reading rules.
struct ProbeDt {
    std::string mv_Token;
    // Remains absent when the attribute is empty or carries a prefix, whereas an empty token is
    // read as an empty string.
    std::optional<bool> mv_Flag;
    // A plain member keeps the first matching element; the optional one below ends up with the
    // last.
    std::string mv_Plain;
    std::optional<std::string> mv_Optional;
    // Text that does not convert fails the whole reply, not just this member.
    std::optional<int32_t> mv_Number;
    // Unlike the number, this cannot fail: a text that is not a known true text reads as false.
    std::optional<bool> mv_Bool;
    // Collects every match in document order. With no match it is just empty, while the optional
    // list below stays absent.
    std::vector<std::string> mv_List;
    std::optional<std::vector<std::string>> mv_OptionalList;
    // The archive visits the members through operator&, with Attr naming an attribute and Elem a
    // child element. The XML names need not follow the member names: Item fills mv_List and Opt
    // fills mv_OptionalList.
    template <class A>
    void serialize(A& r_ar, unsigned)
    {
        r_ar & Attr("token", mv_Token) & Attr("flag", mv_Flag) & Elem("Plain", mv_Plain) & Elem("Optional", mv_Optional) &
            Elem("Number", mv_Number) & Elem("Bool", mv_Bool) & Elem("Item", mv_List) & Elem("Opt", mv_OptionalList);
    }
};

// Reads the first element of the text whose local name is cr_name.
template <class T>
bool ReadFrom(const std::string& cr_xml, const char* cp_name, T& r_value)
{
    // False stands for each kind of failure alike, be it unparsable text, a missing element or a
    // bad value. The tests tell them apart by the log.
    return SoapUtil::ParseResponsePayload(cp_name, cr_xml, r_value);
}

} // namespace

TEST(OnvifValueEncoding, DurationToSecondsTable)
{
    struct Case {
        const char* mp_text;
        int32_t mv_seconds;
        const char* mp_why;
    };
    // 596523 hours are 2147482800 seconds, which leaves 847 below the 32-bit maximum, too few for
    // another hour. Parts that are missing count as zero, so "PT" and the empty text give 0 and no
    // error.
    const Case v_cases[] = {
        {"PT1H30M15S", 5415, "all three parts"},
        {"PT90S", 90, "seconds over a minute"},
        {"PT1M30S", 90, "minutes and seconds"},
        {"PT61M", 3660, "minutes over an hour"},
        {"PT1H30S", 3630, "missing minutes keep the marker at H"},
        {"PT0S", 0, "zero"},
        {"PT", 0, "no part"},
        {"", 0, "empty text"},
        {"P1D", 0, "date part only: no H, M or S"},
        {"PT1.5S", 1, "fraction cut off"},
        {"PT596523H", 2147482800, "largest whole hour count that fits"},
        {"PT2147483647S", INT32_MAX, "32-bit maximum in seconds"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        EXPECT_EQ(cr_case.mv_seconds, DurationToSeconds(cr_case.mp_text));
    }
}

TEST(OnvifValueEncoding, DurationToSecondsRefusals)
{
    struct Case {
        const char* mp_text;
        const char* mp_why;
    };
    // 596524 * 3600 = 2147486400 and 35791395 * 60 = 2147483700 both pass 2147483647, so the
    // product has to be checked and not just the number read. A date part alone reads as 0 in the
    // table above, but one followed by a time part is refused, even when all its values are zero.
    const Case v_cases[] = {
        {"P1DT2H", "date part before the hours"},
        {"P0Y0M0DT0H0M0S", "full date form"},
        {"PT596524H", "hours overflow 32 bits once multiplied"},
        {"PT35791395M", "minutes overflow 32 bits once multiplied"},
        {"PT2147483647S1M", "the minutes part runs to the M at the end"},
        {"PT99999999999S", "part itself beyond 32 bits"},
        {"PTxS", "no number"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        // Only the common base class is required, since a text without a number and an overflow
        // need not raise the same type.
        EXPECT_THROW(DurationToSeconds(cr_case.mp_text), std::exception);
    }
}

TEST(OnvifValueEncoding, SecondsToDurationAndFloatText)
{
    // Parts that are zero are left out, except that a total of zero still needs "PT0S". Hours are
    // not turned into days, so 86400 gives PT24H. INT32_MIN has no positive 32-bit counterpart:
    // 2147483648 = 596523 * 3600 + 14 * 60 + 8, so its sign must be taken off in a wider type.
    const std::pair<int32_t, const char*> v_durations[] = {
        {0, "PT0S"},     {60, "PT1M"},      {3600, "PT1H"},     {3661, "PT1H1M1S"},
        {86400, "PT24H"}, {90, "PT1M30S"},  {-5, "-PT5S"},      {INT32_MIN, "-PT596523H14M8S"},
    };
    for (const auto& cr_row : v_durations) {
        EXPECT_EQ(cr_row.second, SecondsToDuration(cr_row.first)) << cr_row.first;
    }
    // Six significant digits are kept, so 1234567 loses its last one to rounding, and very large
    // or small values switch to exponent form.
    const std::pair<float, const char*> v_floats[] = {
        {5.0F, "5"}, {0.5F, "0.5"}, {0.1F, "0.1"}, {1234567.0F, "1.23457e+06"}, {0.00001F, "1e-05"}, {-0.25F, "-0.25"},
    };
    for (const auto& cr_row : v_floats) {
        EXPECT_EQ(cr_row.second, FloatToText(cr_row.first)) << cr_row.second;
    }
}

TEST(OnvifValueEncoding, NumberAndBooleanTexts)
{
    // The leading number counts and what follows it is ignored; blanks before it are skipped.
    EXPECT_EQ(12, ParseIntText("12abc"));
    EXPECT_EQ(7, ParseIntText(" 7"));
    EXPECT_EQ(-3, ParseIntText("-3"));
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, so it has to be refused. Out of
    // range and no number at all raise different types.
    EXPECT_THROW(ParseIntText("4294967296"), std::out_of_range);
    EXPECT_THROW(ParseIntText(""), std::invalid_argument);
    EXPECT_THROW(ParseFloatText("high"), std::invalid_argument);
    for (const char* cp_true : {"true", "1", "yes"}) {
        EXPECT_TRUE(ParseBoolText(cp_true)) << cp_true;
    }
    // The comparison is exact, letter case included, and an unknown text is false rather than an
    // error.
    for (const char* cp_false : {"True", "0", "", "false", "TRUE"}) {
        EXPECT_FALSE(ParseBoolText(cp_false)) << cp_false;
    }
}

TEST(OnvifReadingRules, MembersByLocalNameFirstLastAndAll)
{
    // Prefixed and bare elements are mixed on purpose: they count as the same name, whatever their
    // namespace. The order of the two Plain and the two Optional elements is what shows the first
    // and last match rules.
    const std::string v_xml =
        "<r:Probe xmlns:r='urn:r' xmlns:tt='urn:tt' token='t1' tt:flag='true'>"
        "<tt:Plain>first</tt:Plain><Plain>second</Plain>"
        "<r:Optional>one</r:Optional><!-- skipped --><Optional>two</Optional>"
        "<Number> 7</Number><Bool>True</Bool>"
        "<Item>a</Item><x:Item xmlns:x='urn:x'>b<![CDATA[c]]><Sub>ignored</Sub></x:Item>"
        "<Unknown>ignored</Unknown></r:Probe>";
    ProbeDt v_probe;
    ASSERT_TRUE(ReadFrom(v_xml, "Probe", v_probe));
    EXPECT_EQ("t1", v_probe.mv_Token);
    EXPECT_FALSE(v_probe.mv_Flag.has_value()) << "a prefixed attribute does not fill a bare name";
    EXPECT_EQ("first", v_probe.mv_Plain);
    EXPECT_EQ(std::optional<std::string>("two"), v_probe.mv_Optional);
    EXPECT_EQ(std::optional<int32_t>(7), v_probe.mv_Number);
    EXPECT_EQ(std::optional<bool>(false), v_probe.mv_Bool) << "True is not a true text";
    // Text and CDATA of one element are joined, giving "bc", while the text of the nested Sub
    // element is left out.
    EXPECT_EQ((std::vector<std::string>{"a", "bc"}), v_probe.mv_List);
    EXPECT_FALSE(v_probe.mv_OptionalList.has_value());
}

TEST(OnvifReadingRules, EmptyValues)
{
    ProbeDt v_probe;
    ASSERT_TRUE(ReadFrom("<Probe token='' flag=''><Optional/><Opt>x</Opt></Probe>", "Probe", v_probe));
    EXPECT_EQ("", v_probe.mv_Token);
    EXPECT_FALSE(v_probe.mv_Flag.has_value()) << "an empty boolean attribute stays absent";
    EXPECT_EQ(std::optional<std::string>(""), v_probe.mv_Optional) << "an empty element is present and empty";
    EXPECT_TRUE(v_probe.mv_List.empty());
    // With value_or an absent list shows up as a failed comparison instead of an exception from
    // value().
    EXPECT_EQ((std::vector<std::string>{"x"}), v_probe.mv_OptionalList.value_or(std::vector<std::string>{}));
}

// One bad number costs the whole record: the read returns false and logs a general line as well as
// one with the text of the conversion error.
TEST(OnvifReadingRules, BadNumberFailsTheWholeReplyWithTwoLines)
{
    struct Case {
        const char* mp_xml;
        const char* mp_error;
        const char* mp_why;
    };
    const Case v_cases[] = {
        {"<Probe><Number/></Probe>", "stoi", "empty integer element"},
        {"<Probe><Number>4294967296</Number></Probe>", "stoi", "integer overflow"},
        {"<Probe><Number>x1</Number></Probe>", "stoi", "no leading number"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        testsupport::LogCapture v_log(6);
        ProbeDt v_probe;
        EXPECT_FALSE(ReadFrom(cr_case.mp_xml, "Probe", v_probe));
        EXPECT_EQ(1U, v_log.Count("Could not deserialize"));
        // The tag in front of the error is matched literally, so changing that log text breaks
        // this check. The "stoi" after it is the exception's own message.
        EXPECT_EQ(1U, v_log.Count(std::string("operator<<(L.78):  ") + cr_case.mp_error)) << v_log.All();
    }
}

TEST(OnvifReadingRules, UnparsableAndDoctypeTextsAreRefused)
{
    struct Case {
        std::string mv_text;
        const char* mp_why;
    };
    // Text that is not XML and text refused for its DTD end in the same log line, written exactly
    // once.
    const Case v_cases[] = {
        {"", "empty body"},
        {"not xml", "plain text"},
        {"<Probe><Plain>x</Probe>", "not well-formed"},
        {"<?xml version='1.0'?><!DOCTYPE Probe [<!ENTITY a 'b'>]><Probe><Plain>&a;</Plain></Probe>", "internal DTD"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        testsupport::LogCapture v_log(6);
        ProbeDt v_probe;
        EXPECT_FALSE(ReadFrom(cr_case.mv_text, "Probe", v_probe));
        EXPECT_EQ(1U, v_log.Count("Could not parse response")) << v_log.All();
    }
    {
        // A reply nested far deeper than any ONVIF message must not exhaust the stack.
        testsupport::LogCapture v_log(6);
        // The tags are never closed, so the text is not well-formed either. The expected message
        // shows that the depth check comes first, before a parser could recurse through 100,000
        // levels.
        std::string v_deep;
        for (int v_level = 0; v_level < 100000; ++v_level) {
            v_deep += "<Probe>";
        }
        ProbeDt v_probe;
        EXPECT_FALSE(ReadFrom(v_deep, "Probe", v_probe));
        EXPECT_TRUE(v_log.Contains("elements nested too deeply"));
    }
    testsupport::LogCapture v_log(6);
    ProbeDt v_probe;
    // Well-formed XML without the wanted element is a failure of its own, with a different log
    // line from a parse error.
    EXPECT_FALSE(ReadFrom("<Other/>", "Probe", v_probe));
    EXPECT_TRUE(v_log.Contains("Could not find Probe element"));
}

namespace {

// The ASCII text in UTF-16 with its byte order mark (FF FE little endian, FE FF big endian).
std::string Utf16(const std::string& cr_ascii, bool v_little_endian)
{
    // Neither mark contains a zero byte, so building the string from a literal keeps both
    // characters.
    std::string v_text = v_little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (const char v_char : cr_ascii) {
        // The braces list two characters, so the zero byte becomes part of the string. A zero high
        // byte is right for ASCII only; other characters need their bytes written by hand, as the
        // deep nesting test does.
        v_text += v_little_endian ? std::string{v_char, '\0'} : std::string{'\0', v_char};
    }
    return v_text;
}

// A chain of internal entities: each names the one before it ten times, so &e5; stands
// for 100,000 characters written in a few hundred bytes.
std::string EntityChain(const std::string& cr_root)
{
    // e0 is ten characters long and each further level multiplies that by ten: e1 stands for 100
    // and e5 for 1,000,000.
    std::string v_dtd = "<?xml version='1.0'?><!DOCTYPE " + cr_root + " [<!ENTITY e0 'xxxxxxxxxx'>";
    for (int v_level = 1; v_level <= 5; ++v_level) {
        v_dtd += "<!ENTITY e" + std::to_string(v_level) + " '";
        for (int v_copy = 0; v_copy < 10; ++v_copy) {
            v_dtd += "&e" + std::to_string(v_level - 1) + ";";
        }
        v_dtd += "'>";
    }
    return v_dtd + "]>";
}

} // namespace

// Replies and notifications in UTF-16 carry their DTD in two bytes per character: the
// check must see it after decoding, whatever byte order.
TEST(OnvifReadingRules, DoctypeIsRefusedInUtf16Too)
{
    struct Case {
        std::string mv_text;
        // Chooses the record to read into: EventNotifyDt for the notification, ProbeDt for the
        // replies.
        bool mv_notify;
        const char* mp_why;
    };
    const std::string v_notify_open = "<wsnt:Notify xmlns:wsnt='http://docs.oasis-open.org/wsn/b-2'><wsnt:NotificationMessage>";
    // Only the first text declares its encoding; the others rely on the byte order mark alone. The
    // comment and processing instruction in front show that the DOCTYPE is found anywhere before
    // the root.
    const Case v_cases[] = {
        {"<?xml version='1.0' encoding='UTF-16'?><!DOCTYPE Probe [<!ENTITY a 'b'>]><Probe><Plain>&a;</Plain></Probe>",
         false, "internal entity"},
        {"<!DOCTYPE Probe [<!ENTITY a SYSTEM 'file:///etc/hostname'>]><Probe><Plain>&a;</Plain></Probe>", false,
         "external entity"},
        {"<!DOCTYPE Probe SYSTEM 'file:///etc/hostname'><Probe><Plain>x</Plain></Probe>", false, "external DTD"},
        {"<!-- first --><?pi x?>\n<!DOCTYPE Probe [<!ENTITY a 'b'>]><Probe><Plain>&a;</Plain></Probe>", false,
         "after a comment and a processing instruction"},
        {EntityChain("Probe") + "<Probe><Plain>&e5;</Plain></Probe>", false, "entity chain in a reply"},
        {EntityChain("wsnt:Notify") + v_notify_open + "<wsnt:Topic>&e5;</wsnt:Topic></wsnt:NotificationMessage></wsnt:Notify>",
         true, "entity chain in a notification"},
    };
    for (const Case& cr_case : v_cases) {
        for (const bool v_little_endian : {true, false}) {
            SCOPED_TRACE(std::string(cr_case.mp_why) + (v_little_endian ? ", UTF-16LE" : ", UTF-16BE"));
            const std::string v_text = Utf16(cr_case.mv_text, v_little_endian);
            testsupport::LogCapture v_log(6);
            if (cr_case.mv_notify) {
                EventNotifyDt v_notify;
                EXPECT_FALSE(SoapUtil::ParseResponsePayload("Notify", v_text, v_notify));
                // The refusal has to come before any member is filled, so nothing of the message
                // may appear in the record.
                EXPECT_FALSE(v_notify.mv_NotificationMessage.has_value());
            } else {
                ProbeDt v_probe;
                EXPECT_FALSE(ReadFrom(v_text, "Probe", v_probe));
                EXPECT_EQ("", v_probe.mv_Plain);
            }
            EXPECT_EQ(1U, v_log.Count("Could not parse response"));
            // The parse line alone would also appear if the decoding failed; this reason proves
            // that the declaration itself was seen. The output on failure is cut to 2000
            // characters to stay readable.
            EXPECT_TRUE(v_log.Contains("a document type declaration (DOCTYPE) is not accepted")) << v_log.All().substr(0, 2000);
        }
    }
}

// The DOCTYPE text inside a comment or CDATA section declares nothing; UTF-16 without a
// DTD is XML like any other.
TEST(OnvifReadingRules, DoctypeTextInCommentsAndUtf16RepliesAreRead)
{
    struct Case {
        std::string mv_text;
        std::string mv_plain;
        const char* mp_why;
    };
    const Case v_cases[] = {
        {"<?xml version='1.0'?><!-- <!DOCTYPE Probe [<!ENTITY a 'b'>]> --><Probe><Plain><![CDATA[<!DOCTYPE x>]]></Plain></Probe>",
         "<!DOCTYPE x>", "comment before the root, CDATA inside it"},
        {"<Probe><!-- <!DOCTYPE Probe> --><Plain>y</Plain></Probe>", "y", "comment inside the root"},
        {"<?xml version='1.0' encoding='UTF-16'?><Probe><Plain>z</Plain></Probe>", "z", "no DTD"},
    };
    for (const Case& cr_case : v_cases) {
        for (const int v_form : {0, 1, 2}) {
            SCOPED_TRACE(std::string(cr_case.mp_why) + (v_form == 0 ? ", UTF-8" : v_form == 1 ? ", UTF-16LE" : ", UTF-16BE"));
            // Left out because the text declares UTF-16 while its bytes would be UTF-8. That makes
            // eight rounds from three texts and three forms.
            if (v_form == 0 && cr_case.mv_text.find("UTF-16") != std::string::npos) {
                continue;
            }
            const std::string v_text = v_form == 0 ? cr_case.mv_text : Utf16(cr_case.mv_text, v_form == 1);
            testsupport::LogCapture v_log(6);
            ProbeDt v_probe;
            EXPECT_TRUE(ReadFrom(v_text, "Probe", v_probe)) << v_log.All();
            EXPECT_EQ(cr_case.mv_plain, v_probe.mv_Plain);
        }
    }
}

// The nesting guard counts decoded characters: in UTF-16 a byte of a character may look
// like a quote or an angle bracket. U+4E22 is a name character whose low byte is '"'.
TEST(OnvifReadingRules, DeepUtf16NestingIsRefused)
{
    std::string v_levels;
    for (int v_level = 0; v_level < 100000; ++v_level) {
        v_levels += "<Probe>";
    }
    // Builds <X followed by U+4E22 as the bytes 22 4E, low byte first; substr(2) drops the second
    // byte order mark, which would otherwise land inside the text. A guard that reads bytes would
    // take 22 for an opening quote and skip all the tags after it as an attribute value.
    const std::string v_text = Utf16("<Probe><X", true) + "\x22\x4E" + Utf16(">" + v_levels, true).substr(2);
    testsupport::LogCapture v_log(6);
    ProbeDt v_probe;
    EXPECT_FALSE(ReadFrom(v_text, "Probe", v_probe));
    EXPECT_TRUE(v_log.Contains("elements nested too deeply"));
}

TEST(OnvifReadingRules, NestingDepthCount)
{
    struct Case {
        const char* mp_text;
        size_t mv_depth;
        const char* mp_why;
    };
    // The result is the largest number of elements open at one time, not the number of tags or the
    // level at the end. The siblings show this: the second a holds a b, so the depth is 2 although
    // three elements occur.
    const Case v_cases[] = {
        {"<a><b><c/></b></a>", 2, "empty element adds no open level"},
        {"<?xml version='1.0'?><a x='>' y=\"<b>\"><b></b></a>", 2, "markup characters in attribute values"},
        {"<a><!-- <b><c><d> --><![CDATA[<b><c>]]></a>", 1, "comments and CDATA"},
        {"<a></a><a><b></b></a>", 2, "siblings"},
        {"<a><b>", 2, "unclosed"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        // The limit of 100 lies far above each depth in the table, so it does not cut the count
        // short.
        EXPECT_EQ(cr_case.mv_depth, SoapUtil::XmlNestingDepth(cr_case.mp_text, 100));
    }
    // Six elements are open, but the count ends at 4, one above the limit of 3. A caller can thus
    // detect the excess by comparing the result with its limit, without scanning the rest.
    EXPECT_EQ(4U, SoapUtil::XmlNestingDepth("<a><a><a><a><a><a>", 3)) << "counting stops above the limit";
    std::string v_deepest_accepted;
    for (size_t v_level = 0; v_level < SoapUtil::MAX_XML_DEPTH; ++v_level) {
        // Each turn wraps one more element around the text, so the loop ends with exactly
        // MAX_XML_DEPTH levels.
        v_deepest_accepted = "<Probe>" + v_deepest_accepted + "</Probe>";
    }
    ProbeDt v_probe;
    // The limit is inclusive: a text exactly that deep must pass the guard and be read.
    EXPECT_TRUE(SoapUtil::ParseResponsePayload("Probe", v_deepest_accepted, v_probe));
}
