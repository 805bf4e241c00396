// test_json_tree_cost.cpp
// The count of a JSON text's tree before anything is built (EstimateJsonTreeBytes), held
// to the heap that Parse then really takes, for every shape of value side by side.
#include "DURedEzo_JSONTreeCost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "DURedEzo_JSON.h"
#include "support/ProcessStats.h"

using namespace DURedEzo_RazirOvEVud;

namespace {

// A method body whose member "pad" holds v_count copies of cr_item.
std::string Body(const std::string& cr_item, size_t v_count)
{
    std::string v_body = R"({"method":"desiredPtz","job_id":"j","pad":[)";
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        v_body += (v_i == 0 ? "" : ",") + cr_item;
    }
    return v_body + "]}";
}

std::string ManyMembers(size_t v_count)
{
    std::string v_body = "{";
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        v_body += (v_i == 0 ? "\"k" : ",\"k") + std::to_string(v_i) + "\":0";
    }
    return v_body + "}";
}

} // namespace

// The estimate is never below the heap the parsed tree takes (the heap's count: glibc's
// chunks in a plain build, the bytes asked for under a sanitizer, which are fewer), and at
// most twice it (three times under a sanitizer), for each shape.
TEST(JsonTreeCostTest, TheCountBeforeTheParseIsAboveTheHeapTheTreeTakes)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr long ABOVE = 3;
#else
    constexpr long ABOVE = 2;
#endif
    struct Case {
        std::string mv_text;
        const char* cp_why;
    };
    const Case v_cases[] = {
        {Body("{}", 20000), "empty objects"},
        {Body(R"({"p":0})", 20000), "objects of one member"},
        {Body(R"({"a":[1,2,3],"b":"c"})", 10000), "small objects"},
        {Body("[]", 20000), "empty arrays"},
        {Body(std::string(120, '[') + std::string(120, ']'), 200), "arrays nested 120 deep"},
        {Body("1.5", 20000), "fractions"},
        {Body("123456", 20000), "integers"},
        {Body("true", 20000), "literals"},
        {Body(R"("abcdefghij")", 20000), "short strings"},
        {Body('"' + std::string(100, 'x') + '"', 2000), "long strings"},
        {ManyMembers(20000), "one object of many members"},
        {R"({"method":"desiredPtz","job_id":"j","pad":")" + std::string(500000, 'x') + "\"}", "one long string"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.cp_why);
        const size_t v_estimate = EstimateJsonTreeBytes(cr_case.mv_text.data(), cr_case.mv_text.size());
        const FixedString v_text(cr_case.mv_text.c_str());
        const long v_before = testsupport::HeapInUseKb();
        std::shared_ptr<JSONValueBase> p_tree = JSONValueBase::Parse(v_text);
        const long v_tree_kb = testsupport::HeapInUseKb() - v_before;
        p_tree.reset();
        std::printf("%-28s %7zu bytes: tree %7ld KiB, counted %7zu KiB\n", cr_case.cp_why, cr_case.mv_text.size(),
                    v_tree_kb, v_estimate / 1024);
        EXPECT_GE(static_cast<long>(v_estimate / 1024), v_tree_kb);
        EXPECT_LE(static_cast<long>(v_estimate / 1024), ABOVE * v_tree_kb + 64);
    }
}

// Malformed text is counted as far as its tokens go: what the parse that refuses it would
// build up to its fault.
TEST(JsonTreeCostTest, MalformedTextIsCountedAsFarAsItsTokensGo)
{
    const std::string v_unclosed = Body("{}", 1000).substr(0, 2000);
    EXPECT_GT(EstimateJsonTreeBytes(v_unclosed.data(), v_unclosed.size()), 600U * 800U);
    const std::string v_garbage = "}}]],,::\"\\";
    EXPECT_LT(EstimateJsonTreeBytes(v_garbage.data(), v_garbage.size()), 200U);
    EXPECT_EQ(0U, EstimateJsonTreeBytes("", 0));
}
