// DURedEzo_VersionUpgradeDownload.cpp
// The work of the download thread on files: clearing the RAM data trees, the free space,
// and the download of the image, which is hashed (SHA-256) as it is written. No shell is
// involved: the trees are removed in the process and the digest is OpenSSL's.
#include "DURedEzo_VersionUpgrade.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "DURedEzo_AplEventMediator.h"
#include "DURedEzo_DirPathMng.h"
#include "DURedEzo_ErrorInfo.h"
#include "DURedEzo_Log.h"
#include "DURedEzo_RecordingIf.h"
#include "DURedEzo_UrlText.h"
#include "DURedEzo_cURL.h"

namespace DURedEzo_RazirOvEVud {

namespace {

struct FileClose {
    void operator()(FILE* p_file) const { std::fclose(p_file); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* p_context) const { EVP_MD_CTX_free(p_context); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;
using DigestPtr = std::unique_ptr<EVP_MD_CTX, DigestFree>;

// Where the body goes: the file and the digest, at most mv_limit bytes.
struct ImageSink {
    FILE* p_file = nullptr;        // borrowed from the download
    EVP_MD_CTX* p_digest = nullptr; // borrowed from the download
    uint64_t mv_written = 0;
    uint64_t mv_limit = 0;
    bool mv_too_long = false; // the body went beyond the limit; the transfer was ended
    bool mv_failed = false;   // a write or the digest failed
};

// libcurl's write callback: writes the bytes and adds them to the digest. Returning less
// than was given ends the transfer (CURLE_WRITE_ERROR).
size_t write_data(char* p_data, size_t v_size, size_t v_count, void* p_user)
{
    ImageSink& r_sink = *static_cast<ImageSink*>(p_user);
    const size_t v_bytes = v_size * v_count;
    if (v_bytes > r_sink.mv_limit - r_sink.mv_written) {
        r_sink.mv_too_long = true;
        return 0;
    }
    if (std::fwrite(p_data, 1, v_bytes, r_sink.p_file) != v_bytes ||
        EVP_DigestUpdate(r_sink.p_digest, p_data, v_bytes) != 1) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Write file failure. (%s)", std::strerror(errno));
        r_sink.mv_failed = true;
        return 0;
    }
    r_sink.mv_written += v_bytes;
    return v_bytes;
}

// A new file at the path, never through what is there: whatever the path holds (a leftover
// image, a symbolic link to a file elsewhere) is removed first, and the file is created
// exclusively without following a link. Null (errno set) when the path cannot be had.
FILE* createImageFile(const char* cp_path)
{
    if (::unlink(cp_path) != 0 && errno != ENOENT) {
        DUREDEZO_LOG(LOG_LV_WARNG, "[VersionUpgrade] The old download file could not be removed. (%s)",
                     std::strerror(errno));
    }
    const int v_fd = ::open(cp_path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (v_fd < 0) {
        return nullptr;
    }
    FILE* p_file = ::fdopen(v_fd, "wb");
    if (p_file == nullptr) {
        ::close(v_fd);
    }
    return p_file;
}

// libcurl's progress callback: a non-zero return ends the transfer
// (CURLE_ABORTED_BY_CALLBACK).
int stop_check(void* p_stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const std::function<bool()>& cr_stop = *static_cast<const std::function<bool()>*>(p_stop);
    try {
        return cr_stop() ? 1 : 0;
    } catch (...) {
        return 1;
    }
}

std::string hexDigest(EVP_MD_CTX* p_digest)
{
    unsigned char v_bytes[EVP_MAX_MD_SIZE];
    unsigned int v_length = 0;
    if (EVP_DigestFinal_ex(p_digest, v_bytes, &v_length) != 1) {
        return std::string();
    }
    static const char sv_digits[] = "0123456789abcdef";
    std::string v_hex;
    for (unsigned int v_i = 0; v_i < v_length; ++v_i) {
        v_hex.push_back(sv_digits[v_bytes[v_i] >> 4]);
        v_hex.push_back(sv_digits[v_bytes[v_i] & 0x0F]);
    }
    return v_hex;
}

// The transfer into an opened file; an empty text on success, else the failure text.
std::string transfer(const FixedString& cr_url, const FixedString& cr_ca_file, uint32_t v_timeout_ms, ImageSink& r_sink,
                     const std::function<bool()>& cr_stop)
{
    EasyCURL v_curl(FixedString("VersionUpgrade"));
    if (v_curl.GetHandle() == nullptr) {
        return "Download failure. Can not initialize curl.";
    }
    if (cr_stop) {
        // The handle is this call's own: the pointer to cr_stop dies with it.
        v_curl.SetOption(CURLOPT_XFERINFOFUNCTION, &stop_check);
        v_curl.SetOption(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&cr_stop)));
        v_curl.SetOption(CURLOPT_NOPROGRESS, 0L);
    } else {
        v_curl.SetOption(CURLOPT_NOPROGRESS, 1L);
    }
    v_curl.SetOption(CURLOPT_WRITEFUNCTION, &write_data);
    v_curl.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&r_sink));
    long v_status = 0;
    const CURLcode v_result =
        v_curl.PerformHttpsTransfer(std::string(cr_url.GetString(), cr_url.GetLength()), cr_ca_file,
                                    Limits::UPGRADE_CONNECT_TIMEOUT_MS, v_timeout_ms, v_status);
    char v_text[128];
    // A body beyond the announced length is cut; the size check then refuses the file.
    if (v_result != CURLE_OK && !r_sink.mv_too_long) {
        std::snprintf(v_text, sizeof(v_text), "Download failure. curl_easy_perform err! res:%d",
                      static_cast<int>(v_result));
        return v_text;
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Success to download EXT file. (%d)", 0);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] HTTP Response Code: %ld", v_status);
    if (v_status != 200) {
        std::snprintf(v_text, sizeof(v_text), "Download failure. HTTP Response Code: %ld", v_status);
        return v_text;
    }
    return std::string();
}

// The files of one kind's live directory go to the storage tree through the file
// sender's store (date directories, counts and limits), under the kind's mutex.
void backupKind(IFileServerCommDriver& r_sender, const FixedString& cr_key, const char* cp_kind,
                const std::string& cr_ram)
{
    const std::shared_ptr<DirPathMng> p_manager = CopyDirPathMng(cr_key);
    const DirPath v_live(FixedString((cr_ram + cp_kind).c_str()));
    std::unique_ptr<DirPathMngLock> p_lock;
    if (p_manager) {
        p_lock = std::make_unique<DirPathMngLock>(*p_manager, "AplEvent_VersionUpgrade::RemoveAllTsFiles", 1);
    }
    std::vector<std::shared_ptr<FilePath>> v_files;
    v_live.ForEachFiles(v_files);
    if (v_files.empty()) {
        return;
    }
    r_sender.DeleteOldFilesIfNeeded(FixedString(cp_kind), static_cast<int64_t>(v_files.size()));
    for (const auto& cr_file : v_files) {
        if (!r_sender.BackupDataFile(*cr_file)) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[VersionUpgrade] A file could not be moved to the storage. (%s)",
                         cr_file->ToString(false).GetString());
        }
    }
}

// Without a file sender: each file keeps its place below the storage path.
void moveBesideStorage(const std::string& cr_ram, const std::string& cr_storage)
{
    namespace fs = std::filesystem;
    std::error_code v_error;
    std::vector<fs::path> v_files; // listed first: the walk does not see its tree change
    for (fs::recursive_directory_iterator v_it(fs::path(cr_ram) / "vantrel", v_error), v_end;
         !v_error && v_it != v_end; v_it.increment(v_error)) {
        if (v_it->is_regular_file(v_error) && !v_it->is_symlink(v_error)) {
            v_files.push_back(v_it->path());
        }
    }
    for (const fs::path& cr_file : v_files) {
        v_error.clear();
        const fs::path v_target = fs::path(cr_storage) / fs::relative(cr_file, fs::path(cr_ram), v_error);
        fs::create_directories(v_target.parent_path(), v_error);
        fs::rename(cr_file, v_target, v_error);
        if (v_error) { // another file system: copy, then remove
            v_error.clear();
            if (fs::copy_file(cr_file, v_target, fs::copy_options::overwrite_existing, v_error)) {
                fs::remove(cr_file, v_error);
            }
        }
        if (v_error) {
            DUREDEZO_LOG(LOG_LV_WARNG, "[VersionUpgrade] A file could not be moved to the storage. (%s)",
                         cr_file.c_str());
        }
    }
}

void moveUndelivered(const std::string& cr_ram, MainEventThread* p_owner)
{
    std::shared_ptr<IFileServerCommDriver> p_sender;
    if (p_owner != nullptr && p_owner->FileServerCommDriverExists()) {
        p_sender = p_owner->GetDataUploader();
    }
    if (p_sender) {
        backupKind(*p_sender, DirPathMngKeyMovie, KIND_PATH_MOVIE, cr_ram);
        backupKind(*p_sender, DirPathMngKeySnap, KIND_PATH_SNAP, cr_ram);
        backupKind(*p_sender, DirPathMngKeyEvent, KIND_PATH_EVENT, cr_ram);
        return;
    }
    if (p_owner != nullptr) {
        const FixedString v_storage = p_owner->GetSettingMng().GetAppSetting()->mv_storage_data_path;
        if (!v_storage.IsEmpty() && v_storage.GetString()[0] == '/') {
            moveBesideStorage(cr_ram, v_storage.GetString());
        }
    }
}

void removeTree(const std::string& cr_ram, const char* cp_name, const char* cp_what)
{
    const DirPath v_tree = DirPath(FixedString(cr_ram.c_str())) + DirPath(FixedString(cp_name));
    v_tree.Delete_all();
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] %s : %s", cp_what, v_tree.ToString(false).GetString());
}

} // namespace

bool AplEvent_VersionUpgrade::DownloadExtFile(const FixedString& cr_url, const FilePath& cr_file,
                                              const FixedString& cr_ca_file, uint64_t v_max_bytes,
                                              uint32_t v_timeout_ms, FixedString& r_message, std::string& r_sha256,
                                              const std::function<bool()>& cr_stop)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_VersionUpgrade::DownloadExtFile()");
    r_message = FixedString();
    r_sha256.clear();
    std::string v_failure;
    const FixedString v_path = cr_file.ToString(false);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[AplEvent_VersionUpgrade::DownloadExtFile] Download Destination: \"%s\"",
                 v_path.GetString());
    FilePtr p_file(cr_file.IsEmpty() || cr_file.IsRelative() ? nullptr : createImageFile(v_path.GetString()));
    DigestPtr p_digest(EVP_MD_CTX_new());
    if (!p_file) {
        v_failure = "Download failure. Can not create a file for download.";
    } else if (!p_digest || EVP_DigestInit_ex(p_digest.get(), EVP_sha256(), nullptr) != 1) {
        v_failure = "Download failure. Can not initialize the checksum.";
    } else {
        ImageSink v_sink;
        v_sink.p_file = p_file.get();
        v_sink.p_digest = p_digest.get();
        v_sink.mv_limit = v_max_bytes;
        v_failure = transfer(cr_url, cr_ca_file, v_timeout_ms, v_sink, cr_stop);
        // A short close (the last buffer not written) is a failed write as well.
        if (std::fclose(p_file.release()) != 0 && v_failure.empty()) {
            v_failure = "Download failure. curl_easy_perform err! res:23";
        }
        if (v_failure.empty()) {
            r_sha256 = hexDigest(p_digest.get());
        }
    }
    if (!v_failure.empty()) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] %s", v_failure.c_str());
        FaultReportQueue::SetErrorInfoText(errorVersionUpgrade.GetString(), v_failure.c_str());
        r_message = FixedString::FromLimitedText(v_failure.c_str());
    }
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Exit ] AplEvent_VersionUpgrade::DownloadExtFile()");
    return v_failure.empty();
}

void AplEvent_VersionUpgrade::RemoveAllTsFiles(const FixedString& cr_ram_path, MainEventThread* p_owner)
{
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Enter] AplEvent_VersionUpgrade::RemoveAllTsFiles");
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade] Path of Temp Directory : %s", cr_ram_path.GetString());
    // An empty text would name the root ("/vantrel"), a relative one the working directory.
    if (cr_ram_path.IsEmpty() || cr_ram_path.GetString()[0] != '/') {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] The RAM data path is not absolute; nothing is removed. (%s)",
                     cr_ram_path.GetString());
        return;
    }
    const std::string v_ram(cr_ram_path.GetString(), cr_ram_path.GetLength());
    try {
        moveUndelivered(v_ram, p_owner);
    } catch (const std::exception& cr_e) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] The undelivered files could not be moved. (%s)", cr_e.what());
    }
    removeTree(v_ram, "./vantrel", "Remove Vantrel Directory");
    removeTree(v_ram, "./result", "Remove ts generated directory");
}

int64_t AplEvent_VersionUpgrade::GetDiskFreeSize(const DirPath& cr_dir)
{
    const FixedString v_path = cr_dir.ToString(false);
    struct statvfs v_stat {};
    if (::statvfs(v_path.GetString(), &v_stat) != 0) {
        DUREDEZO_LOG(LOG_LV_ERROR, "[VersionUpgrade] Error: statvfs() %s: %s", v_path.GetString(), std::strerror(errno));
        return -1;
    }
    const int64_t v_all = static_cast<int64_t>(v_stat.f_blocks) * static_cast<int64_t>(v_stat.f_bsize);
    const int64_t v_free = static_cast<int64_t>(v_stat.f_bfree) * static_cast<int64_t>(v_stat.f_bsize);
    DUREDEZO_LOG(LOG_LV_DEBUG, "[VersionUpgrade][Storage] path=%s, all=%" PRId64 ", free=%" PRId64 ", used=%" PRId64,
                 v_path.GetString(), v_all, v_free, v_all - v_free);
    return v_free;
}

} // namespace DURedEzo_RazirOvEVud
