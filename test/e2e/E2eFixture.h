// E2eFixture.h
// The end-to-end tests' fixture: the whole client as a process (support/WholeClient.h)
// with its syslog read from /dev/log, the service's file and acknowledgement events read
// back as records, the settings the service sends, and the secret check that ends every
// test: the client logs at its highest level (8888, then TRACE from the setting), and no
// configured password, registration code, key or refresh key may appear in any line. A
// failed test leaves the client's whole log, its stderr and the service's events behind
// in "e2e-failed/<test>.<pid>/" below the working directory, and prints the lines of the
// recorder and the file sender that tell whether a restart, a skip or a deletion was at
// work.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ServiceEvents.h"
#include "support/SyslogSocket.h"
#include "support/WholeClient.h"

namespace e2etest {

using testsupport::NumberMember;
using testsupport::ReceivedFile;
using testsupport::SentAck;

// True when the program runs in a private mount namespace (tmpfs mounts allowed).
bool PrivateMounts();

// This process's steady clock in seconds: the same clock (CLOCK_MONOTONIC) as the "t" of
// the service's events.
double SteadySeconds();

// A "desiredSetting" body: "h264" (resolution 1920, the given bitrate, audio on), or a
// JPEG format ("snapJPEG", "onlySensor") with a snapshot every 60 s.
std::string H264Setting(const std::string& cr_job, int v_bitrate_kbit = 1024);
std::string JpegSetting(const std::string& cr_job, const std::string& cr_format = "snapJPEG");
// The start of the "reportResult" body of a job.
std::string ResultPrefix(const std::string& cr_job);

class E2eTest : public ::testing::Test
{
protected:
    // Starts the whole client; fails the test (fatally, from the caller's ASSERT) when a
    // part did not start. The RTSP server peer comes from the build.
    ::testing::AssertionResult StartClient(testsupport::WholeClientOptions v_options);
    void TearDown() override;

    testsupport::FakeServiceClient& Service() { return mv_client.Service(); }
    // The service's events, as records.
    std::vector<ReceivedFile> Files() const;
    std::vector<SentAck> Acks() const;
    // The report bodies the service received that contain the text.
    std::vector<std::string> Bodies(const std::string& cr_text) const;
    // The service's clock (s) when the first report body that contains the text arrived
    // (from v_from on among the service's events); -1 when none did.
    double BodyTime(const std::string& cr_text, size_t v_from = 0) const;
    // The index among the service's events of that report; -1 when none came.
    int BodyIndex(const std::string& cr_text, size_t v_from = 0) const;
    // Waits (bounded) for a report body that contains the text.
    bool WaitBody(const std::string& cr_text, int v_timeout_ms) const;
    // Waits for the job's "reportResult" with the result ("RECEIVED", "OK", "NG").
    bool WaitResult(const std::string& cr_job, const std::string& cr_method, const std::string& cr_result,
                    int v_timeout_ms) const;
    // The service sends a direct method.
    void SendMethod(const std::string& cr_body);
    // Index of the first of the service's events that contains the text, from v_from; -1.
    int EventIndex(const std::string& cr_text, size_t v_from = 0) const;

    // Waits (bounded) for the next log line with the text that arrives after this call;
    // its index, or -1.
    int WaitNewLine(const std::string& cr_text, int v_timeout_ms);

    // Prints the client's lines from the move of the segment captured at v_before_ms to
    // the move of the one captured at v_after_ms (ms since the epoch): every warning and
    // error, the recorder's stops and starts and the moves themselves. For a test that
    // found captures missing between the two.
    void PrintLinesBetweenSegments(int64_t v_before_ms, int64_t v_after_ms) const;

    // Secrets that must never reach the log: the values of the environment and of the
    // registration, and (for keys) everything after their first four characters.
    std::vector<std::string> Secrets() const;
    // Fails the test for every log line that holds a secret.
    void ExpectNoSecretLogged() const;
    // Writes the log, the client's stderr and the service's events into a directory that
    // stays, and prints the recorder's and the sender's telling lines.
    void KeepWhatFailed() const;

    testsupport::SyslogSocket mv_syslog; // first: it reads the client's lines from the start
    testsupport::WholeClient mv_client;
};

} // namespace e2etest
