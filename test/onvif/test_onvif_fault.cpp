// test_onvif_fault.cpp
// The camera's SOAP fault: what a failed answer means for the exchange's result (refused
// credentials or a refused request), the fault read by namespaces, through the parse that
// refuses a DTD, and its description for log lines.
#include "SoapFault.h"

#include <gtest/gtest.h>

#include "OnvifHandlerTypes.h"

using namespace ONVIFCommunicationLib;

namespace {

// Shared by the builder and by the namespace test, which looks this exact text up in a built
// answer to swap it out; both have to use the same spelling.
const char* const SOAP12 = "http://www.w3.org/2003/05/soap-envelope";

// A SOAP 1.2 fault answer; cp_declarations are the namespace declarations of the envelope
// besides env (the ONVIF "ter" one by default).
std::string FaultAnswer(const std::string& cr_code, const std::vector<std::string>& cr_subcodes,
                        const std::string& cr_reason = "why",
                        const std::string& cr_declarations = "xmlns:ter='http://www.onvif.org/ver10/error'")
{
    // Nested from the inside out: walking the list backwards, each pass wraps what is built so
    // far. For {"ter:Action", "ter:NotAuthorized"} the first pass makes the NotAuthorized element
    // and the second puts it inside Action's, after Action's Value. An empty list leaves the
    // string empty, which gives a Code without a Subcode.
    std::string v_subcodes;
    for (auto v_it = cr_subcodes.rbegin(); v_it != cr_subcodes.rend(); ++v_it) {
        v_subcodes = "<env:Subcode><env:Value>" + *v_it + "</env:Value>" + v_subcodes + "</env:Subcode>";
    }
    // The arguments are pasted in unescaped. That lets a caller pass "&sub;" or "&#10;" and have
    // the parser meet a real entity or character reference; it also means a plain "<" or "&" would
    // break the document.
    return "<env:Envelope xmlns:env='" + std::string(SOAP12) + "' " +
           cr_declarations + "><env:Body><env:Fault><env:Code><env:Value>" + cr_code + "</env:Value>" + v_subcodes +
           "</env:Code><env:Reason><env:Text xml:lang='en'>" + cr_reason +
           "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
}

} // namespace

TEST(SoapFaultTest, ResultOfAFailedAnswerByItsFault)
{
    // These bodies are used under several statuses, so a differing result comes from the status
    // alone: the InvalidArgVal fault gives EFailure with 400, EFailureAuth with 401 and
    // EFailureNoRetry with 404.
    const std::string v_not_authorized = FaultAnswer("env:Sender", {"ter:NotAuthorized"});
    const std::string v_invalid_arg = FaultAnswer("env:Sender", {"ter:InvalidArgVal", "ter:NoProfile"});
    const std::string v_max_profiles = FaultAnswer("env:Receiver", {"ter:Action", "ter:MaxNVTProfiles"});
    // An internal subset whose entity would turn the subcode into InvalidArgVal: read
    // with the DTD, the answer would be "a refused request".
    const std::string v_doctype =
        "<?xml version='1.0'?><!DOCTYPE env:Envelope [<!ENTITY sub 'ter:InvalidArgVal'>]>" + FaultAnswer("env:Sender", {"&sub;"});
    struct Case {
        const char* why;
        uint16_t status;
        std::string body;
        int result;
    };
    // With 400, credentials are the default reading: a body that yields no subcode gives
    // EFailureAuth, and a readable subcode other than ONVIF's NotAuthorized turns it into
    // EFailure. With 503 the default is the reverse, EFailure. NotAuthorized counts at the second
    // level of the chain too. The DTD row ends like the row without a fault, because the refused
    // parse leaves nothing to read a subcode from.
    const Case v_cases[] = {
        {"400 NotAuthorized: the credentials", 400, v_not_authorized, EFailureAuth},
        {"400 InvalidArgVal: the request", 400, v_invalid_arg, EFailure},
        {"400 with another prefix bound to the ONVIF error namespace", 400,
         FaultAnswer("env:Sender", {"e:NotAuthorized"}, "why", "xmlns:e='http://www.onvif.org/ver10/error'"), EFailureAuth},
        {"400 NotAuthorized of another namespace is another subcode", 400,
         FaultAnswer("env:Sender", {"ter:NotAuthorized"}, "why", "xmlns:ter='http://example.com/errors'"), EFailure},
        {"400 NotAuthorized with an undeclared prefix counts by its name", 400,
         FaultAnswer("env:Sender", {"ter:NotAuthorized"}, "why", ""), EFailureAuth},
        {"400 NotAuthorized below another subcode", 400, FaultAnswer("env:Sender", {"ter:Action", "ter:NotAuthorized"}),
         EFailureAuth},
        {"400 fault without a subcode", 400, FaultAnswer("env:Sender", {}), EFailureAuth},
        {"400 without a fault", 400, "Bad Request", EFailureAuth},
        {"400 with an empty body", 400, "", EFailureAuth},
        {"400 with a SOAP 1.1 fault", 400,
         "<s:Envelope xmlns:s='http://schemas.xmlsoap.org/soap/envelope/'><s:Body><s:Fault><faultcode>s:Client"
         "</faultcode><faultstring>x</faultstring></s:Fault></s:Body></s:Envelope>",
         EFailureAuth},
        {"400 whose subcode only a DTD would make InvalidArgVal", 400, v_doctype, EFailureAuth},
        {"401 whatever the fault", 401, v_invalid_arg, EFailureAuth},
        {"403", 403, "", EFailureAuth},
        {"500 NotAuthorized", 500, FaultAnswer("env:Receiver", {"ter:NotAuthorized"}), EFailureAuth},
        {"500 MaxNVTProfiles", 500, v_max_profiles, EFailure},
        {"503 without a fault", 503, "later", EFailure},
        {"404 NotAuthorized", 404, v_not_authorized, EFailureAuth},
        {"404 other fault", 404, v_invalid_arg, EFailureNoRetry},
        {"200 is read as the reply whatever it holds", 200, v_not_authorized, ESuccess},
    };
    for (const Case& cr_case : v_cases) {
        // Adds the row's text to a failure message; without it a mismatch in this loop would show
        // two result numbers and not which row they belong to.
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.result, ResultForAnswer(cr_case.status, cr_case.body));
    }
}

TEST(SoapFaultTest, FaultIsReadByNamespaces)
{
    // The same object is passed to the later parses that must fail, where just the return value is
    // checked and not what is left in it.
    SoapFault v_fault;
    // The reason is padded with two blanks on both sides, so the later comparison with "full"
    // shows that the parse trims it. ASSERT stops the test here if there is no fault to look at.
    ASSERT_TRUE(ParseSoapFault(FaultAnswer("env:Receiver", {"ter:Action", "ter:MaxNVTProfiles"}, "  full  "), v_fault));
    EXPECT_EQ("env:Receiver", v_fault.mv_Code.mv_Text);
    // One side is a std::string, so this compares the characters and not the pointers.
    EXPECT_EQ(SOAP12, v_fault.mv_Code.mv_Namespace);
    EXPECT_EQ("Receiver", v_fault.mv_Code.mv_Local);
    // Must hold before element 1 is read below. The chain is stored from the outside in:
    // ter:Action is element 0 and the nested MaxNVTProfiles is element 1.
    ASSERT_EQ(2U, v_fault.mv_Subcodes.size());
    EXPECT_EQ("MaxNVTProfiles", v_fault.mv_Subcodes[1].mv_Local);
    // Ties the constant to the URI written out in FaultAnswer's default declaration; changing one
    // of them alone fails here.
    EXPECT_EQ(ONVIF_ERROR_NS, v_fault.mv_Subcodes[1].mv_Namespace);
    EXPECT_EQ("full", v_fault.mv_Reason);

    // The same names in another namespace than SOAP 1.2's are not a fault.
    std::string v_other = FaultAnswer("env:Sender", {"ter:NotAuthorized"});
    // The URI occurs once in the answer, in the env declaration, so this one replacement moves the
    // envelope, body and fault together into the other namespace while the prefix stays env.
    v_other.replace(v_other.find(SOAP12), std::string(SOAP12).size(), "http://example.com/not-soap");
    EXPECT_FALSE(ParseSoapFault(v_other, v_fault));
    // A fault inside a reply element is not the body's fault.
    EXPECT_FALSE(ParseSoapFault(std::string("<env:Envelope xmlns:env='") + SOAP12 +
                                    "'><env:Body><x><env:Fault><env:Code><env:Value>env:Sender</env:Value></env:Code>"
                                    "</env:Fault></x></env:Body></env:Envelope>",
                                v_fault));
}

TEST(SoapFaultTest, DescriptionForALogLine)
{
    struct Case {
        const char* why;
        std::string answer;
        size_t max_bytes;
        std::string description;
    };
    // Trace of the cut: env:Sender, a blank and the opening quote take 12 bytes, the first "é"
    // makes 14, and the limit of 15 would split the second one. The result is therefore 14 bytes
    // long and has no closing quote. The line break row uses character references because a
    // literal carriage return would be normalised to a line feed before the description saw it.
    const Case v_cases[] = {
        {"code, subcode chain, reason", FaultAnswer("env:Receiver", {"ter:Action", "ter:MaxNVTProfiles"}, "Full"), 160,
         "env:Receiver ter:Action/ter:MaxNVTProfiles \"Full\""},
        {"no reason", FaultAnswer("env:Sender", {"ter:NotAuthorized"}, ""), 160, "env:Sender ter:NotAuthorized"},
        {"line breaks and tabs become blanks", FaultAnswer("env:Sender", {}, "a&#10;b&#13;c&#9;d"), 160,
         "env:Sender \"a b c d\""},
        // "é" is two bytes: a cut never leaves half of one.
        {"cut at a character boundary", FaultAnswer("env:Sender", {}, "\xC3\xA9\xC3\xA9\xC3\xA9"), 15,
         "env:Sender \"\xC3\xA9"},
        {"not a fault", "<busy/>", 160, ""},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        EXPECT_EQ(cr_case.description, DescribeSoapFaultText(cr_case.answer, cr_case.max_bytes));
    }
}
