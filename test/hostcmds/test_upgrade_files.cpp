// test_upgrade_files.cpp
// The download thread's work on files: the image download with its digest against the
// HTTPS server (and servers that misbehave), and the clearing of the RAM data trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>

#include "DURedEzo_AplEventMediatorStart.h"
#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_VersionUpgrade.h"
#include "hostcmds/HostCmdFixture.h"
#include "support/MainEventFixture.h"
#include "support/FileText.h"
#include "support/HttpPeer.h"
#include "support/LogCapture.h"
#include "support/TestCerts.h"

namespace {

using namespace hostcmdtest;
using testsupport::ReadWholeFile;
namespace fs = std::filesystem;

// An HTTPS server of a test CA serving one image, and a second one whose certificate
// comes from another CA.
class DownloadFixture : public ::testing::Test
{
protected:
    // Certificates and image must be on disk before the servers start, as they are handed over by
    // path. Both servers offer the same image, so a refusal of the second one cannot come from its
    // content.
    void SetUp() override
    {
        // Smaller than the 6,000,000 bytes a request must announce: that rule belongs to
        // CheckUpgradeRequest, and these tests call the download directly. It also lies below the
        // default limit of Download(), so the image is cut only where a test lowers the limit.
        mv_image = SampleBytes(1500000);
        ASSERT_TRUE(testsupport::WriteWholeFile(mv_dir.File("image.bin"), mv_image));
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, mv_certs));
        // Issued for the same address as the first certificate, so that the issuer is what makes
        // the client refuse it.
        ASSERT_TRUE(testsupport::MakeTestCerts(mv_dir, {"IP:127.0.0.1"}, mv_foreign, 30, "foreign-", "ForeignCA"));
        ASSERT_TRUE(mv_server.Start({"--tls-cert", mv_certs.mv_server_cert, "--tls-key", mv_certs.mv_server_key,
                                     "--image-file", mv_dir.File("image.bin")}));
        ASSERT_TRUE(mv_foreign_server.Start({"--tls-cert", mv_foreign.mv_server_cert, "--tls-key",
                                             mv_foreign.mv_server_key, "--image-file", mv_dir.File("image.bin")}));
        fs::create_directories(mv_dir.File("app_image"));
    }
    // Calls the download without an event thread and trusts only the CA of mv_server. An empty
    // cr_file stands for the usual path from File(). The message and the digest are filled by the
    // call.
    bool Download(const std::string& cr_url, FixedString& r_message, std::string& r_sha256,
                  uint64_t v_max = 6000000, uint32_t v_timeout_ms = 20000, const std::string& cr_file = "")
    {
        return AplEvent_VersionUpgrade::DownloadExtFile(
            FixedString(cr_url.c_str()), FilePath(FixedString(cr_file.empty() ? File().c_str() : cr_file.c_str())),
            FixedString(mv_certs.mv_ca_cert.c_str()), v_max, v_timeout_ms, r_message, r_sha256);
    }
    std::string File() const { return mv_dir.File("app_image/downloaded.dat"); }

    // Declared before the servers and so destroyed after them: their certificates and image stay
    // in place as long as they run.
    testsupport::TempDir mv_dir;
    testsupport::TestCerts mv_certs;
    testsupport::TestCerts mv_foreign;
    testsupport::HttpPeer mv_server;
    testsupport::HttpPeer mv_foreign_server;
    std::string mv_image;
};

TEST_F(DownloadFixture, ImageIsWrittenAndHashedInOnePass)
{
    testsupport::LogCapture v_log(8888);
    FixedString v_message;
    std::string v_sha256;
    // The mixed-case signature is a mark to look for in the log afterwards.
    ASSERT_TRUE(Download("https://" + mv_server.Address("/image/app.bin?sv=1&sig=DoWnLoAdSeCrEt"), v_message, v_sha256))
        << v_message.GetString();
    EXPECT_TRUE(v_message.IsEmpty());
    // The digest the download worked out is compared with one taken from the image in memory, and
    // the file is compared separately. An error in hashing and an error in writing therefore show
    // up apart.
    EXPECT_EQ(Sha256Hex(mv_image), v_sha256);
    EXPECT_TRUE(ReadWholeFile(File()) == mv_image);
    EXPECT_EQ(std::string::npos, v_log.All().find("DoWnLoAdSeCrEt")) << "not even in libcurl's verbose lines";
    // Gives the check before it its worth: without verbose lines in the log, the absence of the
    // signature there would say little.
    EXPECT_NE(std::string::npos, v_log.All().find("[cURL](VersionUpgrade)")) << "verbose output was on";
}

// The numbers after "res:" are libcurl's result codes: 18 is a partial file, 28 a time-out, 60 a
// peer certificate that could not be verified and 1 an unsupported protocol. A 404 is a complete
// transfer for libcurl, so it is reported by its HTTP status instead. The last row fails before
// any transfer, when the file is created.
TEST_F(DownloadFixture, FailuresOfTheTransfer)
{
    struct Case {
        std::string url;
        uint32_t timeout_ms;
        std::string file;
        const char* message;
        const char* why;
    } v_cases[] = {
        {"https://" + mv_server.Address("/status/404"), 20000, "", "Download failure. HTTP Response Code: 404",
         "no such image"},
        {"https://" + mv_server.Address("/image-cut/app.bin"), 20000, "",
         "Download failure. curl_easy_perform err! res:18", "the connection ends early"},
        {"https://" + mv_server.Address("/image-slow/5/app.bin"), 1000, "",
         "Download failure. curl_easy_perform err! res:28", "slower than the time-out"},
        {"https://" + mv_foreign_server.Address("/image/app.bin"), 20000, "",
         "Download failure. curl_easy_perform err! res:60", "a certificate of another CA"},
        {"http://" + mv_server.Address("/image/app.bin"), 20000, "",
         "Download failure. curl_easy_perform err! res:1", "plain http is never used"},
        {"https://" + mv_server.Address("/image/app.bin"), 20000, mv_dir.File("no_dir/downloaded.dat"),
         "Download failure. Can not create a file for download.", "no download directory"},
    };
    for (const Case& cr_case : v_cases) {
        SCOPED_TRACE(cr_case.why);
        FixedString v_message;
        std::string v_sha256;
        // All rows but the last use the same download path, so whatever a failed row leaves there
        // must not change the result of the next.
        EXPECT_FALSE(Download(cr_case.url, v_message, v_sha256, 6000000, cr_case.timeout_ms, cr_case.file));
        EXPECT_STREQ(cr_case.message, v_message.GetString());
    }
}

// What the download path holds is never written through: a link there to a file outside
// the client's directories leaves that file as it was, and the image is a file of its own.
TEST_F(DownloadFixture, LinkAtTheDownloadPathIsNotFollowed)
{
    const std::string v_outside = mv_dir.File("outside.conf");
    ASSERT_TRUE(testsupport::WriteWholeFile(v_outside, "outside"));
    // The link sits exactly where the download will write, and its target already exists. Opening
    // the path in the ordinary way would empty that file.
    fs::create_symlink(v_outside, File());
    FixedString v_message;
    std::string v_sha256;
    ASSERT_TRUE(Download("https://" + mv_server.Address("/image/app.bin"), v_message, v_sha256))
        << v_message.GetString();
    EXPECT_EQ("outside", ReadWholeFile(v_outside));
    // Needed beside the comparison of the content, because reading through a link that was still
    // there would give the image as well.
    EXPECT_FALSE(fs::is_symlink(File()));
    EXPECT_TRUE(ReadWholeFile(File()) == mv_image);
}

// The limit of 1,000,000 lies below the image's 1,500,000 bytes. The download still returns true,
// so a caller must compare the size of the file with the announced length and must not take true
// for a complete image.
TEST_F(DownloadFixture, BodyLongerThanTheImageIsCutAndLeftToTheSizeCheck)
{
    FixedString v_message;
    std::string v_sha256;
    EXPECT_TRUE(Download("https://" + mv_server.Address("/image/app.bin"), v_message, v_sha256, 1000000));
    // An upper bound and not an exact size: where below the limit the writing stops is left open.
    EXPECT_LE(fs::file_size(File()), 1000000U) << "the RAM disk is not filled beyond the announced length";
}

// The RAM data trees of one client: the recorder's work directory and the live
// directories with files not yet delivered.
class RamTreeFixture : public ::testing::Test
{
protected:
    // The paths are set before Build(), so that the event thread is built with them in force. The
    // storage directory is made here, the RAM directory only by MakeTrees().
    void SetUp() override
    {
        mv_ram = mv_events.mv_dir.File("ram");
        mv_storage = mv_events.mv_dir.File("storage");
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_RAM_PATH", mv_ram.c_str());
        settingtest::ScopedSettingsEnv::Set("VANTREL_DATA_PATH", mv_storage.c_str());
        fs::create_directories(mv_storage);
        mv_events.Build();
    }
    // Writes the live files below cr_ram and the recorder's work files.
    void MakeTrees(const std::string& cr_ram)
    {
        // Three files below /vantrel, which must survive in the storage, and two below /result,
        // which are only removed. The tests tell the two groups apart by these paths.
        for (const char* cp_file : {"/vantrel/Movie/20240102_101112_123.ts", "/vantrel/Movie/20240102_101112_123.dts",
                                    "/vantrel/SnapShots/20240102_101113_000.jpg", "/result/segment00001.ts",
                                    "/result/playlist.m3u8"}) {
            fs::create_directories(fs::path(cr_ram + cp_file).parent_path());
            // Each file holds its own path as its content.
            ASSERT_TRUE(testsupport::WriteWholeFile(cr_ram + cp_file, cp_file));
        }
    }
    // The names of the files below a directory.
    static std::vector<std::string> FileNames(const std::string& cr_dir)
    {
        std::vector<std::string> v_names;
        std::error_code v_error;
        // With the error code, a directory that cannot be opened gives an empty list instead of an
        // exception.
        for (fs::recursive_directory_iterator v_it(cr_dir, v_error), v_end; !v_error && v_it != v_end; ++v_it) {
            if (v_it->is_regular_file()) {
                v_names.push_back(v_it->path().filename().string());
            }
        }
        // Directory iteration has no fixed order; sorting lets the tests compare with a written
        // list.
        std::sort(v_names.begin(), v_names.end());
        return v_names;
    }

    maineventtest::EventThreadFixture mv_events;
    std::string mv_ram;
    std::string mv_storage;
};

// With a file sender set, the files are filed in its store. The expected list is in sorted order,
// ".dts" before ".ts", and has no name from /result, which shows that the recorder's work files
// are not kept.
TEST_F(RamTreeFixture, UndeliveredFilesGoToTheStoreOfTheFileSender)
{
    MainEventThread& r_thread = *mv_events.mp_thread;
    RegisterDirPathMngs(DirPath(FixedString(mv_storage.c_str())), DirPath(FixedString(mv_ram.c_str())));
    r_thread.SetDataUploader(CreateFileServerCommDriver(r_thread, FixedString("cam-0001"), true));
    MakeTrees(mv_ram);
    AplEvent_VersionUpgrade::RemoveAllTsFiles(FixedString(mv_ram.c_str()), &r_thread);
    const std::vector<std::string> v_expected{"20240102_101112_123.dts", "20240102_101112_123.ts",
                                              "20240102_101113_000.jpg"};
    EXPECT_EQ(v_expected, FileNames(mv_storage + "/vantrel"));
    EXPECT_TRUE(fs::exists(mv_storage + "/vantrel/Movie/20240102/10_0/11_0/20240102_101112_123.ts"))
        << "in the store's date directories";
    EXPECT_FALSE(fs::exists(mv_ram + "/vantrel"));
    EXPECT_FALSE(fs::exists(mv_ram + "/result"));
    // The sender was made with a reference to the thread, so it is released while the thread still
    // exists.
    r_thread.SetDataUploader(nullptr);
}

// The thread is passed but has no sender, unlike in the test before. The files then keep their
// path below the RAM directory: /vantrel/Movie/20240102_101112_123.ts has the same path below the
// storage, without date directories.
TEST_F(RamTreeFixture, WithoutAFileSenderTheFilesKeepTheirPlaceInTheStorage)
{
    MakeTrees(mv_ram);
    AplEvent_VersionUpgrade::RemoveAllTsFiles(FixedString(mv_ram.c_str()), mv_events.mp_thread.get());
    EXPECT_TRUE(fs::exists(mv_storage + "/vantrel/Movie/20240102_101112_123.ts"));
    EXPECT_TRUE(fs::exists(mv_storage + "/vantrel/SnapShots/20240102_101113_000.jpg"));
    EXPECT_FALSE(fs::exists(mv_ram + "/vantrel"));
    EXPECT_FALSE(fs::exists(mv_ram + "/result"));
}

// The path is a setting from outside: no text in it may act as a command.
TEST_F(RamTreeFixture, RamPathIsNeverACommand)
{
    const std::string v_marker = mv_events.mv_dir.File("x");
    // If a shell read this path, it would end one command at the first semicolon and run "touch",
    // which creates the marker. As a plain name it is several nested directories, because the
    // marker's own path contains slashes.
    const std::string v_ram = mv_events.mv_dir.File("ram;touch " + v_marker + ";");
    MakeTrees(v_ram);
    // A null owner is allowed: the trees are removed all the same.
    AplEvent_VersionUpgrade::RemoveAllTsFiles(FixedString(v_ram.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(v_marker));
    // Shows that the path was taken as a name and worked on; a call that had merely refused it
    // would also leave no marker.
    EXPECT_FALSE(fs::exists(v_ram + "/vantrel"));
    EXPECT_FALSE(fs::exists(v_ram + "/result"));
}

// No trees are made here; the log is the evidence. The refusal must appear once and the start of a
// removal not at all.
TEST_F(RamTreeFixture, EmptyOrRelativeRamPathRemovesNothing)
{
    for (const char* cp_path : {"", "ram", "./ram"}) {
        SCOPED_TRACE(cp_path);
        // A new capture for each path, so that the count of 1 belongs to that path alone.
        testsupport::LogCapture v_log(8888);
        AplEvent_VersionUpgrade::RemoveAllTsFiles(FixedString(cp_path), nullptr);
        EXPECT_EQ(1U, v_log.Count("[VersionUpgrade] The RAM data path is not absolute; nothing is removed."));
        EXPECT_EQ(0U, v_log.Count("Remove Vantrel Directory")) << "an empty path would name /vantrel";
    }
}

} // namespace
