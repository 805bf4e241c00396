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
    std::optional<bool> mv_Flag;
    std::string mv_Plain;
    std::optional<std::string> mv_Optional;
    std::optional<int32_t> mv_Number;
    std::optional<bool> mv_Bool;
    std::vector<std::string> mv_List;
    std::optional<std::vector<std::string>> mv_OptionalList;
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
        EXPECT_THROW(DurationToSeconds(cr_case.mp_text), std::exception);
    }
}

TEST(OnvifValueEncoding, SecondsToDurationAndFloatText)
{
    const std::pair<int32_t, const char*> v_durations[] = {
        {0, "PT0S"},     {60, "PT1M"},      {3600, "PT1H"},     {3661, "PT1H1M1S"},
        {86400, "PT24H"}, {90, "PT1M30S"},  {-5, "-PT5S"},      {INT32_MIN, "-PT596523H14M8S"},
    };
    for (const auto& cr_row : v_durations) {
        EXPECT_EQ(cr_row.second, SecondsToDuration(cr_row.first)) << cr_row.first;
    }
    const std::pair<float, const char*> v_floats[] = {
        {5.0F, "5"}, {0.5F, "0.5"}, {0.1F, "0.1"}, {1234567.0F, "1.23457e+06"}, {0.00001F, "1e-05"}, {-0.25F, "-0.25"},
    };
    for (const auto& cr_row : v_floats) {
        EXPECT_EQ(cr_row.second, FloatToText(cr_row.first)) << cr_row.second;
    }
}

TEST(OnvifValueEncoding, NumberAndBooleanTexts)
{
    EXPECT_EQ(12, ParseIntText("12abc"));
    EXPECT_EQ(7, ParseIntText(" 7"));
    EXPECT_EQ(-3, ParseIntText("-3"));
    EXPECT_THROW(ParseIntText("4294967296"), std::out_of_range);
    EXPECT_THROW(ParseIntText(""), std::invalid_argument);
    EXPECT_THROW(ParseFloatText("high"), std::invalid_argument);
    for (const char* cp_true : {"true", "1", "yes"}) {
        EXPECT_TRUE(ParseBoolText(cp_true)) << cp_true;
    }
    for (const char* cp_false : {"True", "0", "", "false", "TRUE"}) {
        EXPECT_FALSE(ParseBoolText(cp_false)) << cp_false;
    }
}

TEST(OnvifReadingRules, MembersByLocalNameFirstLastAndAll)
{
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
    EXPECT_EQ((std::vector<std::string>{"x"}), v_probe.mv_OptionalList.value_or(std::vector<std::string>{}));
}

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
        EXPECT_EQ(1U, v_log.Count(std::string("operator<<(L.78):  ") + cr_case.mp_error)) << v_log.All();
    }
}

TEST(OnvifReadingRules, UnparsableAndDoctypeTextsAreRefused)
{
    struct Case {
        std::string mv_text;
        const char* mp_why;
    };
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
    EXPECT_FALSE(ReadFrom("<Other/>", "Probe", v_probe));
    EXPECT_TRUE(v_log.Contains("Could not find Probe element"));
}

TEST(OnvifReadingRules, NestingDepthCount)
{
    struct Case {
        const char* mp_text;
        size_t mv_depth;
        const char* mp_why;
    };
    const Case v_cases[] = {
        {"<a><b><c/></b></a>", 2, "empty element adds no open level"},
        {"<?xml version='1.0'?><a x='>' y=\"<b>\"><b></b></a>", 2, "markup characters in attribute values"},
        {"<a><!-- <b><c><d> --><![CDATA[<b><c>]]></a>", 1, "comments and CDATA"},
        {"<a></a><a><b></b></a>", 2, "siblings"},
        {"<a><b>", 2, "unclosed"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_why);
        EXPECT_EQ(cr_case.mv_depth, SoapUtil::XmlNestingDepth(cr_case.mp_text, 100));
    }
    EXPECT_EQ(4U, SoapUtil::XmlNestingDepth("<a><a><a><a><a><a>", 3)) << "counting stops above the limit";
    std::string v_deepest_accepted;
    for (size_t v_level = 0; v_level < SoapUtil::MAX_XML_DEPTH; ++v_level) {
        v_deepest_accepted = "<Probe>" + v_deepest_accepted + "</Probe>";
    }
    ProbeDt v_probe;
    EXPECT_TRUE(SoapUtil::ParseResponsePayload("Probe", v_deepest_accepted, v_probe));
}
