// Logger: filter, tag, priority, line format, and the real syslog datagram.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "DURedEzo_Log.h"
#include "support/LogCapture.h"

using namespace DURedEzo_RazirOvEVud;
using testsupport::LogCapture;

namespace {

std::string ExpectedTid()
{
    char v_tid[16];
    std::snprintf(v_tid, sizeof(v_tid), "%08X", static_cast<unsigned>(::syscall(SYS_gettid)));
    return v_tid;
}

struct FilterCase {
    int32_t threshold;
    int32_t level;
    bool written;
    const char* tag;
    int priority;
    const char* comment;
};

} // namespace

TEST(Logger, FilterTagAndPriorityTable)
{
    const FilterCase cases[] = {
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
    for (const FilterCase& c : cases) {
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

TEST(Logger, LongMessageArrivesWhole)
{
    LogCapture v_capture(4);
    const std::string v_message(10000, 'm');
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "%s", v_message.c_str());
    const auto v_lines = v_capture.Lines();
    ASSERT_EQ(v_lines.size(), 1U);
    const std::string& v_line = v_lines[0].mv_line;
    EXPECT_EQ(v_line.size(), std::string("[TID:00000000][ERROR] src/a.cpp:f(L.7):  ").size() + 10000 + 1);
    EXPECT_EQ(v_line.back(), '\n');
    EXPECT_EQ(v_line.find(v_message), v_line.size() - 10001);
}

TEST(Logger, MessageIsNeverReinterpretedAsFormat)
{
    LogCapture v_capture(4);
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "%s", "100%s %n %d");
    ASSERT_EQ(v_capture.Lines().size(), 1U);
    EXPECT_NE(v_capture.Lines()[0].mv_line.find("100%s %n %d"), std::string::npos);
}

TEST(Logger, MacroUsesRelativeSourcePath)
{
    LogCapture v_capture(4);
    DUREDEZO_LOG(LOG_LV_ERROR, "here");
    ASSERT_EQ(v_capture.Lines().size(), 1U);
    EXPECT_NE(v_capture.Lines()[0].mv_line.find("] test/common/test_log.cpp:TestBody(L."), std::string::npos)
        << v_capture.Lines()[0].mv_line;
}

// Binds /dev/log itself and reads the datagram that syslog(3) sends.
class SyslogSocket
{
public:
    SyslogSocket()
    {
        struct stat v_st{};
        if (::stat("/dev/log", &v_st) == 0) {
            // A live syslog daemon owns it: do not take it over.
            int v_probe = ::socket(AF_UNIX, SOCK_DGRAM, 0);
            struct sockaddr_un v_addr{};
            v_addr.sun_family = AF_UNIX;
            std::strcpy(v_addr.sun_path, "/dev/log");
            const bool v_live = ::connect(v_probe, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) == 0;
            ::close(v_probe);
            if (v_live) {
                mv_reason = "/dev/log belongs to a running syslog daemon";
                return;
            }
            ::unlink("/dev/log");
        }
        mv_fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un v_addr{};
        v_addr.sun_family = AF_UNIX;
        std::strcpy(v_addr.sun_path, "/dev/log");
        if (::bind(mv_fd, reinterpret_cast<sockaddr*>(&v_addr), sizeof(v_addr)) != 0) {
            mv_reason = std::string("cannot bind /dev/log: ") + std::strerror(errno);
            ::close(mv_fd);
            mv_fd = -1;
            return;
        }
        struct timeval v_timeout{5, 0};
        ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVTIMEO, &v_timeout, sizeof(v_timeout));
        int v_size = 1 << 20;
        ::setsockopt(mv_fd, SOL_SOCKET, SO_RCVBUF, &v_size, sizeof(v_size));
        ::closelog(); // the next syslog call connects to this socket
    }
    ~SyslogSocket()
    {
        if (mv_fd >= 0) {
            ::close(mv_fd);
            ::unlink("/dev/log");
            ::closelog();
        }
    }
    bool Ok() const { return mv_fd >= 0; }
    const std::string& Reason() const { return mv_reason; }
    // The next datagram that carries the marker; other processes may log meanwhile.
    std::string Receive(const std::string& cr_marker)
    {
        for (int v_i = 0; v_i < 1000; ++v_i) {
            std::string v_buffer(65536, '\0');
            const ssize_t v_n = ::recv(mv_fd, &v_buffer[0], v_buffer.size(), 0);
            if (v_n <= 0) {
                return std::string();
            }
            v_buffer.resize(static_cast<size_t>(v_n));
            if (v_buffer.find(cr_marker) != std::string::npos) {
                return v_buffer;
            }
        }
        return std::string();
    }

private:
    int mv_fd = -1;
    std::string mv_reason;
};

TEST(Logger, RealSyslogDatagram)
{
    SyslogSocket v_socket;
    if (!v_socket.Ok()) {
        GTEST_SKIP() << v_socket.Reason();
    }
    const int32_t v_saved = LogThreshold.load();
    LogThreshold.store(4);
    WriteLog(LOG_LV_DEBUG, "src/a.cpp", "f", 7, "not written %d", 1);
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "f", 7, "x %d", 5);
    const std::string v_long(10000, 'L');
    WriteLog(LOG_LV_ERROR, "src/a.cpp", "g", 8, "%s", v_long.c_str());
    LogThreshold.store(v_saved);

    // "<PRI>timestamp ident[pid]: line": priority 2 with the default facility LOG_USER (8).
    const std::string v_first = v_socket.Receive("src/a.cpp:");
    ASSERT_FALSE(v_first.empty());
    EXPECT_EQ(v_first.rfind("<10>", 0), 0U) << v_first;
    const std::string v_suffix = "[TID:" + ExpectedTid() + "][ERROR] src/a.cpp:f(L.7):  x 5\n";
    ASSERT_GE(v_first.size(), v_suffix.size());
    EXPECT_EQ(v_first.substr(v_first.size() - v_suffix.size()), v_suffix) << v_first;

    const std::string v_second = v_socket.Receive("src/a.cpp:");
    EXPECT_NE(v_second.find("src/a.cpp:g(L.8):  " + v_long + "\n"), std::string::npos);
}
