// test_gwstatus_record.cpp
// The gateway status record: items, copies, typed accessors and the completeness check.
#include "DURedEzo_GwStatusFile.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "support/LogCapture.h"

using namespace DURedEzo_Common;
using DURedEzo_RazirOvEVud::FixedString;

// A record is made either with the main items or with none. The main one has no REQUEST item,
// since the request is added only when a copy is about to be sent.
TEST(GwStatusRecordTest, MainRecordAndEmptyRecord)
{
    GwStatus v_main(true);
    EXPECT_EQ(9U, v_main.GetItems().size());
    EXPECT_FALSE(v_main.FindItem(GwStsName_REQUEST));
    for (const auto& cr_entry : v_main.GetItems()) {
        // The gateway state is the only item whose starting text isn't empty.
        const char* cp_expected = cr_entry.first == GwStsName_GW_STATUS ? "Disconnected" : "";
        EXPECT_STREQ(cp_expected, cr_entry.second->ToString().GetString()) << cr_entry.first.GetString();
    }
    GwStatus v_empty;
    EXPECT_TRUE(v_empty.GetItems().empty());
    // Without a REQUEST item the text form gives a placeholder, so it can be used in messages,
    // while the enum form throws.
    EXPECT_STREQ("(NONE)", v_empty.GetRequestText().GetString());
    EXPECT_THROW(v_empty.GetRequest(), std::out_of_range);
    // The text "UPDATE" is a valid request name, but GetRequest goes by the type of the item. A
    // string item in the REQUEST slot gives std::bad_cast, so use SetRequest to fill it.
    v_empty.GetItem(GwStsName_REQUEST) = std::make_shared<GwStatus::GwStsItem_String>(GwStsName_REQUEST, "UPDATE");
    EXPECT_THROW(v_empty.GetRequest(), std::bad_cast);
}

TEST(GwStatusRecordTest, RequestAndTypedAccessors)
{
    GwStatus v_status(true);
    v_status.SetRequest(GwStatus::ERequest_GwSts);
    v_status.SetRequest(GwStatus::ERequest_Update);
    // Nine main items and one REQUEST make ten: the second SetRequest replaces the value of the
    // first.
    EXPECT_EQ(10U, v_status.GetItems().size()) << "one REQUEST item";
    EXPECT_EQ(GwStatus::ERequest_Update, v_status.GetRequest());
    EXPECT_STREQ("UPDATE", v_status.GetRequestText().GetString());

    auto& r_state = v_status.GetItem(GwStsName_GW_STATUS);
    r_state->SetEGwStatus(GwStatus::EGwStaus_Connected);
    // Written as try and catch because the message is compared too. ADD_FAILURE makes the test
    // fail when nothing is thrown.
    try {
        r_state->SetEGwStatus(static_cast<GwStatus::EGwStaus>(3));
        ADD_FAILURE() << "no exception";
    } catch (const GwStatusFileException& cr_e) {
        EXPECT_STREQ("Invalid Value as ERquest", cr_e.what());
    }
    // The refused value must not have been stored: the check comes before the assignment.
    EXPECT_EQ(GwStatus::EGwStaus_Connected, r_state->GetEGwStatus());
    // An item accepts only the setter of its own kind; the others throw instead of converting.
    try {
        r_state->SetString("x");
        ADD_FAILURE() << "no exception";
    } catch (const GwStatusFileException& cr_e) {
        EXPECT_STREQ("Not Supported", cr_e.what());
    }
    EXPECT_THROW(v_status.GetItem(GwStsName_LICENSE)->GetBool(), GwStatusFileException);
    EXPECT_THROW(v_status.GetItem(GwStsName_REQUEST)->SetERequest(static_cast<GwStatus::ERequest>(10)),
                 GwStatusFileException);
}

// The items are held through shared pointers, so copying the pointers alone would let two records
// change each other. Both the copy constructor and the assignment have to duplicate the items,
// because a queued record must keep its values while the main record goes on changing.
TEST(GwStatusRecordTest, CopiesAreIndependent)
{
    GwStatus v_main(true);
    v_main.GetItem(GwStsName_TenantID)->SetString("tenant-A");
    GwStatus v_copy(v_main);
    v_copy.GetItem(GwStsName_TenantID)->SetString("tenant-B");
    v_main.GetItem(GwStsName_GW_STATUS)->SetEGwStatus(GwStatus::EGwStaus_Connecting);
    EXPECT_STREQ("tenant-A", v_main.GetItem(GwStsName_TenantID)->GetString().GetString());
    EXPECT_STREQ("tenant-B", v_copy.GetItem(GwStsName_TenantID)->GetString().GetString());
    EXPECT_EQ(GwStatus::EGwStaus_Disconnected, v_copy.GetItem(GwStsName_GW_STATUS)->GetEGwStatus());
    GwStatus v_assigned;
    v_assigned = v_main;
    v_main.GetItem(GwStsName_TenantID)->SetString("tenant-C");
    EXPECT_STREQ("tenant-A", v_assigned.GetItem(GwStsName_TenantID)->GetString().GetString());
}

TEST(GwStatusRecordTest, LoadFromTable)
{
    struct Case { const char* text; bool value; };
    // Only the exact text "true" counts as true. Other texts load as false and are not reported as
    // a failure.
    const Case v_bools[] = {{"true", true}, {"True", false}, {"true ", false}, {"1", false}};
    for (const Case& cr_case : v_bools) {
        SCOPED_TRACE(cr_case.text);
        // Starting from the opposite value proves that the load has set the flag.
        GwStatus::GwStsItem_Bool v_item("Flag", !cr_case.value);
        EXPECT_TRUE(v_item.LoadFromTable(StatusTextTable{{"Flag", cr_case.text}}));
        EXPECT_EQ(cr_case.value, v_item.GetBool());
    }
    GwStatus::GwStsItem_ERequest v_request(GwStsName_REQUEST, GwStatus::ERequest_None);
    EXPECT_TRUE(v_request.LoadFromTable(StatusTextTable{{"REQUEST", "UPDATE"}}));
    EXPECT_EQ(GwStatus::ERequest_Update, v_request.GetERequest());
    // Unlike a bool item, a request item refuses a text it doesn't know, and it keeps the value it
    // had, here UPDATE. A key missing from the table is refused as well.
    EXPECT_FALSE(v_request.LoadFromTable(StatusTextTable{{"REQUEST", "update"}}));
    EXPECT_EQ(GwStatus::ERequest_Update, v_request.GetERequest());
    EXPECT_FALSE(v_request.LoadFromTable(StatusTextTable{{"Other", "GW_STS"}}));
}

TEST(GwStatusRecordTest, CheckItemsExist)
{
    const auto& cr_configs = *GwStatus::GetRequestConfigs();
    EXPECT_EQ(9U, cr_configs.size());
    GwStatus v_status;
    v_status.SetRequest(GwStatus::ERequest_DynamicStateNotify);
    // Three of the four items the request needs; LastTimeR is left out, so exactly one log line is
    // expected.
    for (const FixedString& cr_name : {GwStsName_ConnA, GwStsName_LastTimeA, GwStsName_ConnR}) {
        v_status.GetItem(cr_name) = std::make_shared<GwStatus::GwStsItem_String>(cr_name, "x");
    }
    testsupport::LogCapture v_log(6);
    EXPECT_FALSE(cr_configs.at(GwStatus::ERequest_DynamicStateNotify).CheckItemsExist(v_status));
    EXPECT_EQ(1U, v_log.Lines().size());
    EXPECT_TRUE(v_log.Contains("The 'LastTimeR' item is not found in 'DYNAMIC_STATE_NOTIFY' request.")) << v_log.All();
    v_log.Clear();
    // The record holds a different request than this configuration. That is refused without a log
    // line even though GW_STATUS is missing too, so the request is compared before the items are
    // looked for.
    EXPECT_FALSE(cr_configs.at(GwStatus::ERequest_GwSts).CheckItemsExist(v_status));
    EXPECT_TRUE(v_log.Lines().empty());

    // REQUEST alone is enough for a request that carries no data.
    GwStatus v_restart;
    v_restart.SetRequest(GwStatus::ERequest_RestartApp);
    EXPECT_TRUE(cr_configs.at(GwStatus::ERequest_RestartApp).CheckItemsExist(v_restart));
}
