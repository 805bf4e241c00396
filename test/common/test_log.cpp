// Logger: filter, tag, priority, line format, and the real syslog datagram.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "DURedEzo_Log.h"
#include "support/CiSkip.h"
#include "support/LogCapture.h"
#include "support/SyslogSocket.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

namespace {

// Checks which log lines are written and what exactly they contain. One table of thresholds and
// levels feeds both the direct WriteLog test and the macro test, so the two must agree on what is
// filtered. Most cases read lines back from a LogCapture created with the wanted threshold; the
// last one sends real datagrams and therefore sets and restores LogThreshold itself. The expected
// prefix is built from the calling thread's id, so it has to be made on the thread that logs.
std::string ExpectedTid()
{
    char v_tid[16];
    // Eight upper-case hex digits with leading zeros, so thread 4242 becomes 00001092. The buffer
    // of 16 has room for them and the terminator.
    std::snprintf(v_tid, sizeof(v_tid), "%08X", static_cast<unsigned>(::syscall(SYS_gettid)));
    return v_tid;
}

struct FilterCase {
    int32_t threshold;
    int32_t level;
    // A line is written when its level is not above the threshold: at 4, level 4 passes and 5 does
    // not. When this is false, the tag and priority of the row are not looked at.
    bool written;
    const char* tag;
    // The syslog severity, where 0 is the most urgent. It is not the level: level 3 has priority
    // 4, and levels 4, 5 and 6 share priority 6.
    int priority;
    const char* comment;
};

const FilterCase sc_filter_cases[] = {
    {4, 2, true, "[ERROR]", 2, "error under the default threshold"},
    {4, 5, false, "", 0, "debug above the threshold"},
    {4, 4, true, "[INFO ]", 6, "info at the threshold"},
    {4, 3, true, "[WARNG]", 4, "warning"},
    {6, 6, true, "[TRACE]", 6, "trace"},
    {6, 8888, false, "", 0, "credential lines need threshold 8888"},
    {8888, 8888, true, "[ALMAX]", 6, "threshold 8888 writes level 8888"},
    {8888, 7, true, "[FATAL]", 0, "threshold 8888 writes every level; 7 is tagged FATAL"},
    {7, 7, true, "[FATAL]", 0, "unknown level tagged FATAL, priority 0"},
    {1, 1, true, "[FATAL]", 0, "fatal passes every threshold from 1"},
    {0, 1, false, "", 0, "threshold 0 writes nothing"},
    {5, 5, true, "[DEBUG]", 6, "debug"},
};

// An argument whose evaluation is counted, as a masked copy or a hex dump would cost.
const char* CountedText(int& r_evaluations)
{
    ++r_evaluations;
    return "text";
}

} // namespace

TEST(Logger, FilterTagAndPriorityTable)
{
    for (const FilterCase& c : sc_filter_cases) {
        // A new capture for each row, so that lines of an earlier row are not counted.
        LogCapture v_capture(c.threshold);
        WriteLog(c.level, "src/a.cpp", "f", 7, "x %d", 5);
        const auto v_lines = v_capture.Lines();
        ASSERT_EQ(v_lines.size(), c.written ? 1U : 0U) << c.comment;
        if (c.written) {
            EXPECT_EQ(v_lines[0].mv_priority, c.priority) << c.comment;
            EXPECT_EQ(v_lines[0].mv_line, "[TID:" + ExpectedTid() + "]" + c.tag + " src/a.cpp:f(L.7):  x 5\n")
                << c.comment;
        }
    }
}

// A call whose level is off costs its level test only: its arguments are not evaluated,
// and the level expression is evaluated once either way.
TEST(Logger, MacroEvaluatesItsArgumentsOnlyForAWrittenLine)
{
    for (const FilterCase& c : sc_filter_cases) {
        LogCapture v_capture(c.threshold);
        int v_level_reads = 0;
        int v_evaluations = 0;
        // The comma expression counts the evaluation and then yields the level. Its parentheses
        // keep the preprocessor from splitting it into two macro arguments.
        DUREDEZO_LOG((++v_level_reads, c.level), "%s", CountedText(v_evaluations));
        DUREDEZO_LOG_AS((++v_level_reads, c.level), "Named", "%s", CountedText(v_evaluations));
        EXPECT_EQ(2, v_level_reads) << c.comment;
        EXPECT_EQ(c.written ? 2 : 0, v_evaluations) << c.comment;
        EXPECT_EQ(c.written ? 2U : 0U, v_capture.Lines().size()) << c.comment;
    }
}

TEST(Logger, LongMessageArrivesWhole)
{
    LogCapture v_capture(4);
    const std::string v_message(10000, 'm');
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "%s", v_message.c_str());
    const auto v_lines = v_capture.Lines();
    ASSERT_EQ(v_lines.size(), 1U);
    const std::string& v_line = v_lines[0].mv_line;
    // The zeros stand in for a thread id, which is eight digits wide. The prefix has 41
    // characters, so the line has 41 + 10000 + 1 = 10042.
    EXPECT_EQ(v_line.size(), std::string("[TID:00000000][ERROR] src/a.cpp:f(L.7):  ").size() + 10000 + 1);
    EXPECT_EQ(v_line.back(), '\n');
    // The message must start right behind the prefix, at 10042 - 10001 = 41, with only the line
    // feed after it.
    EXPECT_EQ(v_line.find(v_message), v_line.size() - 10001);
}

TEST(Logger, MessageIsNeverReinterpretedAsFormat)
{
    LogCapture v_capture(4);
    // If the finished text went through a formatting function once more, %s and %n would fetch
    // arguments that do not exist.
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "%s", "100%s %n %d");
    ASSERT_EQ(v_capture.Lines().size(), 1U);
    EXPECT_NE(v_capture.Lines()[0].mv_line.find("100%s %n %d"), std::string::npos);
}

// Text from outside (a target, an address, a version) with line breaks and other control
// characters: one line, every control character written escaped, the rest unchanged.
TEST(Logger, ControlCharactersInTheMessageAreEscaped)
{
    struct Case {
        // A std::string because one row gives its length, 9 bytes, explicitly. The text is logged
        // through c_str(), so a zero byte in it would cut it short.
        std::string text;
        const char* written;
        const char* why;
    } v_cases[] = {
        {"cam-1\r\n[TID:00000001][ERROR] forged", "cam-1\\r\\n[TID:00000001][ERROR] forged", "CR LF forge a line"},
        {"a\nb", "a\\nb", "a line feed alone"},
        {"a\rb", "a\\rb", "a carriage return alone"},
        {"a\tb", "a\\tb", "a tab"},
        {std::string("a\x01\x1b[31mb\x7f", 9), "a\\x01\\x1B[31mb\\x7F", "other control characters and DEL"},
        {"2.1.0-ze13 \xc3\xa9", "2.1.0-ze13 \xc3\xa9", "printable text and UTF-8 unchanged"},
        {"\n", "\\n", "nothing but a line feed"},
    };
    LogCapture v_capture(4);
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        v_capture.Clear();
        WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "target: %s.", cr_case.text.c_str());
        const auto v_lines = v_capture.Lines();
        ASSERT_EQ(1U, v_lines.size());
        EXPECT_EQ("[TID:" + ExpectedTid() + "][ERROR] src/a.cpp:f(L.7):  target: " + cr_case.written + ".\n",
                  v_lines[0].mv_line);
    }
    // A line feed in the format itself is escaped the same way.
    v_capture.Clear();
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "a=%d\nb=%d", 1, 2);
    ASSERT_EQ(1U, v_capture.Lines().size());
    // The first line feed found is also the last character, so the line contains exactly one.
    EXPECT_EQ(v_capture.Lines()[0].mv_line.find('\n'), v_capture.Lines()[0].mv_line.size() - 1);
    EXPECT_NE(std::string::npos, v_capture.Lines()[0].mv_line.find("a=1\\nb=2"));
}

TEST(Logger, MacroUsesRelativeSourcePath)
{
    LogCapture v_capture(4);
    DUREDEZO_LOG(LOG_LV_ERROR, "here");
    ASSERT_EQ(v_capture.Lines().size(), 1U);
    // TestBody is the method that gtest's TEST macro puts the code in. The "] " in front proves
    // that no directory precedes the path, and the line number is left open so that edits above do
    // not break the test.
    EXPECT_NE(v_capture.Lines()[0].mv_line.find("] test/common/test_log.cpp:TestBody(L."), std::string::npos)
        << v_capture.Lines()[0].mv_line;
}

TEST(Logger, RealSyslogDatagram)
{
    testsupport::SyslogSocket v_socket;
    if (!v_socket.Ok()) {
        SKIP_OR_FAIL_IN_CI(v_socket.Reason());
    }
    const int32_t v_saved = LogThreshold.load();
    LogThreshold.store(4);
    // Above the threshold of 4. If it were sent, it would be the first datagram to match below and
    // the checks on v_first would fail.
    WriteLog(LOG_LV_DEBUG, "src/a.cpp", "f", 7, "not written %d", 1);
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "x %d", 5);
    const std::string v_long(10000, 'L');
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "g", 8, "%s", v_long.c_str());
    LogThreshold.store(v_saved);

    // "<PRI>timestamp ident[pid]: line": priority 2 with the default facility LOG_USER (8).
    const std::string v_first = v_socket.Next("src/a.cpp:");
    ASSERT_FALSE(v_first.empty());
    // 8 + 2 = 10. Searching backwards from position 0 can match only at the very start.
    EXPECT_EQ(v_first.rfind("<10>", 0), 0U) << v_first;
    const std::string v_suffix = "[TID:" + ExpectedTid() + "][ERROR] src/a.cpp:f(L.7):  x 5\n";
    ASSERT_GE(v_first.size(), v_suffix.size());
    EXPECT_EQ(v_first.substr(v_first.size() - v_suffix.size()), v_suffix) << v_first;

    const std::string v_second = v_socket.Next("src/a.cpp:");
    // The line feed directly after the text shows that all 10000 characters arrived in one
    // datagram.
    EXPECT_NE(v_second.find("src/a.cpp:g(L.8):  " + v_long + "\n"), std::string::npos);
}
