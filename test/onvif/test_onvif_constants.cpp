// test_onvif_constants.cpp
// The operation and namespace tables and the namespace move.
#include "OnvifConstants.h"

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <zeep/xml/node.hpp>

using namespace ONVIFCommunicationLib;

// The request namespace depends on the operation and not just on its port: keys 39 and 40 both
// belong to PortEvents, yet one uses NsTev and the other NsWsnt.
TEST(OnvifConstants, OperationLookup)
{
    struct Case {
        int mv_key;
        int mv_port;
        const char* mp_action;
        int mv_namespace;
    };
    const Case v_cases[] = {
        {0, PortDevice, "GetCapabilities", NsTds},      {29, PortMedia, "AddPTZConfiguration", NsTrt},
        {30, PortPtz, "GetConfigurations", NsTptz},     {39, PortEvents, "GetEventProperties", NsTev},
        {40, PortEvents, "Subscribe", NsWsnt},          {44, PortPtz, "SetHomePosition", NsTptz},
        {46, PortPtz, "RemovePreset", NsTptz},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.mp_action);
        const SoapOperationRecord v_record = LookupSoapOperation(cr_case.mv_key);
        EXPECT_EQ(cr_case.mv_port, v_record.mv_PortType);
        EXPECT_EQ(cr_case.mp_action, v_record.mv_ActionName);
        EXPECT_EQ(cr_case.mv_namespace, RequestNamespaceId(cr_case.mv_key));
    }
    // Keys run from 0 to 46, so 47 is the first one past the end. Both sides must throw rather
    // than hand back a neighbouring record.
    EXPECT_EQ(47U, SoapOperationTable.size());
    EXPECT_THROW(LookupSoapOperation(-1), std::out_of_range);
    EXPECT_THROW(LookupSoapOperation(47), std::out_of_range);
    EXPECT_EQ(NsWsnt, PortTypeNamespaceId(3));
    EXPECT_EQ(NsTds, PortTypeNamespaceId(7));
    // Index 3 is a valid entry with an empty name, so at() returns it instead of throwing.
    EXPECT_EQ("", VideoEncodingNames.at(3));
    EXPECT_EQ("AAC", AudioEncodingNames.at(2));
    EXPECT_EQ(2U, VideoEncodingProfileTable.size());
    EXPECT_EQ("H264", VideoEncodingProfileTable.at(1).mv_NameSuffix);
}

// Moves an element together with its child and grandchild. Only element names gain the prefix; the
// token attribute stays bare.
TEST(OnvifConstants, NamespaceMove)
{
    zeep::xml::element v_body("GetProfiles", {{"token", "t"}});
    v_body.emplace_back("Child").emplace_back("Grandchild");
    MoveToServiceNamespace(v_body, NsTrt, true);
    MoveToServiceNamespace(v_body, NsTrt, true); // a second move adds nothing
    std::ostringstream v_text;
    // Comparing the written text also catches a repeated xmlns declaration or a doubled prefix,
    // which the second move could leave behind.
    v_text << v_body;
    EXPECT_EQ("<trt:GetProfiles token=\"t\" xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"><trt:Child>"
              "<trt:Grandchild/></trt:Child></trt:GetProfiles>",
              v_text.str());
    // 13 lies outside the namespace table and must throw, although the element already has its
    // prefix.
    EXPECT_THROW(MoveToServiceNamespace(v_body, 13, true), std::out_of_range);
}
