// RecorderTestSupport.cpp
#include "RecorderTestSupport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>

#include "support/FileText.h"

namespace rectest {

// The host gets the same uploader object that the fixture keeps, so a test can look at what the
// code under test did through the host.
RecorderFixture::RecorderFixture()
{
    mp_uploader = std::make_shared<FakeUploader>(StoragePath() + "/backup");
    mp_host = std::make_shared<FakeHost>();
    mp_host->mv_ram_path = RamPath();
    mp_host->mp_uploader = mp_uploader;
    RegisterDirPathMngs(DirPath(StoragePath().c_str()), DirPath(RamPath().c_str()));
    std::filesystem::create_directories(MovieDir());
}

std::shared_ptr<DirPathMng> RecorderFixture::MovieManager() const
{
    // The lock covers only the lookup. The returned shared_ptr is a copy taken under it, so the
    // manager stays alive for the caller after the lock is released.
    MutexLocker v_lock(DirPathMngMapMutex);
    return DirPathMngMap[DirPathMngKeyMovie];
}

MovieEncValues FullConfig()
{
    MovieEncValues v_config;
    v_config.mv_Resolution = MovieEncValues::Resolution{1280, 720};
    v_config.mv_RateControl = MovieEncValues::RateControl{2000};
    v_config.mv_H264 = MovieEncValues::H264{25};
    return v_config;
}

// Every setting shares the values of FullConfig(), so two results differ only in the audio flag.
H264RecordSetting RecordSetting(bool v_audio)
{
    H264RecordSetting v_setting;
    v_setting.mv_config = FullConfig();
    v_setting.mv_has_audio = v_audio;
    return v_setting;
}

// Looks at the directory itself, not below it, and returns bare names. With the error code, a
// directory that cannot be opened gives an empty list instead of an exception.
std::vector<std::string> FilesWithSuffix(const std::string& cr_dir, const std::string& cr_suffix)
{
    std::vector<std::string> v_names;
    std::error_code v_error;
    for (const auto& cr_entry : std::filesystem::directory_iterator(cr_dir, v_error)) {
        const std::string v_name = cr_entry.path().filename().string();
        // The size test must come first: for a name shorter than the suffix the subtraction would
        // wrap around and compare() would throw. For "x.dts" and ".ts" the last three characters
        // are "dts", so it is not taken.
        if (cr_entry.is_regular_file(v_error) && v_name.size() >= cr_suffix.size() &&
            v_name.compare(v_name.size() - cr_suffix.size(), cr_suffix.size(), cr_suffix) == 0) {
            v_names.push_back(v_name);
        }
    }
    // Directory order is unspecified; sorting lets tests compare whole lists.
    std::sort(v_names.begin(), v_names.end());
    return v_names;
}

std::vector<uint8_t> ReadFileBytes(const std::string& cr_path)
{
    const std::string v_bytes = testsupport::ReadWholeFile(cr_path);
    // As uint8_t, bytes from 0x80 up compare as 128 to 255, even where char is signed.
    return std::vector<uint8_t>(v_bytes.begin(), v_bytes.end());
}

} // namespace rectest
