// TestCerts.cpp
#include "support/TestCerts.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace testsupport {

TempDir::TempDir()
{
    char v_template[] = "/tmp/vantrel-test-XXXXXX";
    const char* cp_path = ::mkdtemp(v_template);
    mv_path = cp_path != nullptr ? cp_path : "";
}

TempDir::~TempDir()
{
    if (!mv_path.empty()) {
        std::error_code v_error;
        std::filesystem::remove_all(mv_path, v_error);
    }
}

namespace {
bool Run(const std::string& cr_command)
{
    return std::system((cr_command + " >/dev/null 2>&1").c_str()) == 0;
}
} // namespace

bool MakeTestCerts(const TempDir& cr_dir, const std::vector<std::string>& cr_alt_names, TestCerts& r_certs,
                   int v_days_valid, const std::string& cr_prefix, const std::string& cr_ca_name)
{
    const std::string v_dir = cr_dir.Path();
    const std::string v_ca_key = cr_dir.File(cr_prefix + "ca.key");
    r_certs.mv_ca_cert = cr_dir.File(cr_prefix + "ca.pem");
    r_certs.mv_server_key = cr_dir.File(cr_prefix + "server.key");
    r_certs.mv_server_cert = cr_dir.File(cr_prefix + "server.pem");
    const std::string v_csr = cr_dir.File(cr_prefix + "server.csr");
    const std::string v_ext = cr_dir.File(cr_prefix + "server.ext");
    std::string v_san;
    for (const std::string& cr_name : cr_alt_names) {
        v_san += (v_san.empty() ? "" : ",") + cr_name;
    }
    {
        std::ofstream v_out(v_ext);
        v_out << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=serverAuth\nsubjectAltName="
              << v_san << "\n";
    }
    if (!Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + v_ca_key + " -out " + r_certs.mv_ca_cert +
             " -days 30 -subj /CN=" + cr_ca_name)) {
        return false;
    }
    if (!Run("openssl req -newkey rsa:2048 -nodes -keyout " + r_certs.mv_server_key + " -out " + v_csr +
             " -subj /CN=vantrel-test-server")) {
        return false;
    }
    return Run("openssl x509 -req -in " + v_csr + " -CA " + r_certs.mv_ca_cert + " -CAkey " + v_ca_key +
               " -CAcreateserial -out " + r_certs.mv_server_cert + " -days " + std::to_string(v_days_valid) +
               " -extfile " + v_ext);
}

} // namespace testsupport

