// test_json_tree_cost.cpp
// The count of a JSON text's tree before anything is built (EstimateJsonTreeBytes), held
// to what Parse then really takes, for every shape of value side by side: the heap the tree
// keeps and, in a plain build, the resident memory the parse leaves (a child process parses
// on a thread of its own, as the large-method thread does, from a heap given back first).
#include "DURedEzo_JSONTreeCost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "DURedEzo_JSON.h"
#include "support/ProcessStats.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>
#define TREE_COST_RESIDENT 1
#endif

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

// An object of v_count members "k0", "k1", ..., each of the value cp_value.
std::string Members(size_t v_count, const char* cp_value = "0")
{
    std::string v_object = "{";
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        v_object += (v_i == 0 ? "\"k" : ",\"k") + std::to_string(v_i) + "\":" + cp_value;
    }
    return v_object + "}";
}

// An array of v_count integers.
std::string Elements(size_t v_count)
{
    std::string v_array = "[";
    for (size_t v_i = 0; v_i < v_count; ++v_i) {
        v_array += (v_i == 0 ? "" : ",") + std::to_string(v_i);
    }
    return v_array + "]";
}

std::string Nested(size_t v_depth)
{
    return std::string(v_depth, '[') + std::string(v_depth, ']');
}

// The longest string token of a text without escapes, quotes included: the parser's own
// buffer holds one token at a time, up to twice the longest one, and it is no part of the
// tree (nor of the count).
size_t LongestString(const std::string& cr_text)
{
    size_t v_longest = 0;
    for (size_t v_open = cr_text.find('"'); v_open != std::string::npos;) {
        const size_t v_close = cr_text.find('"', v_open + 1);
        if (v_close == std::string::npos) {
            break;
        }
        v_longest = std::max(v_longest, v_close - v_open + 1);
        v_open = cr_text.find('"', v_close + 1);
    }
    return v_longest;
}

struct Measured {
    long mv_heap_kb = 0;      // the heap the tree keeps
    long mv_resident_kb = -1;  // what the parse left resident (-1: not measured)
};

#ifdef TREE_COST_RESIDENT
// The anonymous resident memory (the code of the libraries left out) that the parse of
// cr_text adds, in a child process of this one, on a thread of its own, from a heap whose
// free pages were given back first.
long ResidentGrowthKb(const FixedString& cr_text)
{
    int v_pipe[2];
    if (::pipe(v_pipe) != 0) {
        return -1;
    }
    const pid_t v_child = ::fork();
    if (v_child == 0) {
        long v_kb = -1;
        std::thread v_parser([&cr_text, &v_kb] {
            ::malloc_trim(0);
            const long v_before = testsupport::ProcessStatusKb("self", "RssAnon");
            const std::shared_ptr<JSONValueBase> p_tree = JSONValueBase::Parse(cr_text);
            v_kb = testsupport::ProcessStatusKb("self", "RssAnon") - v_before;
        });
        v_parser.join();
        const ssize_t v_written = ::write(v_pipe[1], &v_kb, sizeof(v_kb));
        ::_exit(v_written == static_cast<ssize_t>(sizeof(v_kb)) ? 0 : 1);
    }
    ::close(v_pipe[1]);
    long v_kb = -1;
    if (v_child < 0 || ::read(v_pipe[0], &v_kb, sizeof(v_kb)) != static_cast<ssize_t>(sizeof(v_kb))) {
        v_kb = -1;
    }
    ::close(v_pipe[0]);
    if (v_child > 0) {
        int v_status = 0;
        ::waitpid(v_child, &v_status, 0);
    }
    return v_kb;
}
#endif

Measured Measure(const std::string& cr_text)
{
    Measured v_measured;
    const FixedString v_text(cr_text.c_str());
    const long v_before = testsupport::HeapInUseKb();
    std::shared_ptr<JSONValueBase> p_tree = JSONValueBase::Parse(v_text);
    v_measured.mv_heap_kb = testsupport::HeapInUseKb() - v_before;
    p_tree.reset();
#ifdef TREE_COST_RESIDENT
    v_measured.mv_resident_kb = ResidentGrowthKb(v_text);
#endif
    return v_measured;
}

} // namespace

// The count is never below the heap the parsed tree keeps (the heap's count: glibc's chunks
// in a plain build, the bytes asked for under a sanitizer, which are fewer) nor, in a plain
// build, below the resident memory the parse leaves (less what the parser's buffer may
// leave of itself); and there at most the case's factor above the larger of the two (the
// count takes every chunk the parse frees again as a hole, which arrays side by side fill
// again).
TEST(JsonTreeCostTest, TheCountBeforeTheParseIsAboveWhatTheTreeTakes)
{
    struct Case {
        std::string mv_text;
        double mv_most;  // the count at most this many times what the parse took
        std::string mv_why;
    };
    std::vector<Case> v_cases = {
        {Body("{}", 20000), 1.2, "empty objects"},
        {Body(R"({"p":0})", 20000), 1.2, "objects of one member"},
        {Body(R"({"a":[1,2,3],"b":"c"})", 10000), 1.5, "small objects"},
        {Body("[]", 20000), 3.0, "empty arrays"},
        {Body("[[]]", 10000), 3.0, "arrays two deep"},
        {Body(Nested(120), 200), 2.0, "arrays nested 120 deep"},
        {Body(Elements(33), 1000), 1.5, "arrays of 33 elements (the list doubles)"},
        {Body(Elements(65), 500), 1.5, "arrays of 65 elements (the list doubles twice)"},
        {Body("1.5", 20000), 1.5, "fractions"},
        {Body("123456", 20000), 1.5, "integers"},
        {Body("true", 20000), 1.5, "literals"},
        {Body("null", 20000), 4.0, "nulls (the list of their slots, doubled 10 times, is most of it)"},
        {Body(R"("abcdefghij")", 20000), 1.5, "short strings"},
        {Body('"' + std::string(100, 'x') + '"', 2000), 1.5, "long strings"},
        {Members(20000), 2.0, "one object of many members"},
        {R"({"method":"desiredPtz","job_id":"j","pad":")" + std::string(500000, 'x') + "\"}", 6.0, "one long string"},
    };
    // Objects of 10 to 24 members: the table grows at the 12th and at the 23rd. Their values
    // are null (no value of their own in json-c), so that the tables are most of the tree;
    // the count takes every table an object had (the next objects take the old ones again).
    for (size_t v_members = 10; v_members <= 24; ++v_members) {
        v_cases.push_back({Body(Members(v_members, "null"), 2000), 1.7,
                           "objects of " + std::to_string(v_members) + " null members"});
    }
    for (const Case& cr_case : v_cases) {
        const std::string& v_why = cr_case.mv_why;
        SCOPED_TRACE(v_why);
        const long v_count_kb = static_cast<long>(EstimateJsonTreeBytes(cr_case.mv_text.data(), cr_case.mv_text.size()) / 1024);
        const Measured v_taken = Measure(cr_case.mv_text);
        std::printf("%-44s %7zu bytes: tree %7ld KiB, resident %7ld KiB, counted %7ld KiB\n", v_why.c_str(),
                    cr_case.mv_text.size(), v_taken.mv_heap_kb, v_taken.mv_resident_kb, v_count_kb);
        EXPECT_GE(v_count_kb, v_taken.mv_heap_kb) << "below the heap the tree keeps";
        const long v_parser_kb = static_cast<long>(2 * LongestString(cr_case.mv_text) / 1024);
        EXPECT_GE(v_count_kb + v_parser_kb, v_taken.mv_resident_kb) << "below the resident memory the parse leaves";
#ifdef TREE_COST_RESIDENT
        const long v_taken_kb = std::max(v_taken.mv_heap_kb, v_taken.mv_resident_kb);
        EXPECT_LE(static_cast<double>(v_count_kb), cr_case.mv_most * static_cast<double>(v_taken_kb) + 64);
#endif
    }
}

// Malformed text is counted as far as its tokens go: what the parse that refuses it would
// build up to its fault.
TEST(JsonTreeCostTest, MalformedTextIsCountedAsFarAsItsTokensGo)
{
    const std::string v_unclosed = Body("{}", 1000).substr(0, 2000);
    EXPECT_GT(EstimateJsonTreeBytes(v_unclosed.data(), v_unclosed.size()), 600U * 780U);
    const std::string v_garbage = "}}]],,::\"\\";
    EXPECT_LE(EstimateJsonTreeBytes(v_garbage.data(), v_garbage.size()), EstimateJsonTreeBytes("\"\"", 2));
    EXPECT_EQ(0U, EstimateJsonTreeBytes("", 0));
}
