// TestCerts.h
// A test CA and a server certificate made at test time with the openssl command, in a
// fresh temporary directory that is removed when the object goes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return mv_path; }
    std::string File(const std::string& cr_name) const { return mv_path + "/" + cr_name; }

private:
    std::string mv_path;
};

struct TestCerts {
    std::string mv_ca_cert;     // PEM of the CA
    std::string mv_server_cert; // PEM of the server certificate, signed by the CA
    std::string mv_server_key;  // PEM of its key
};

// Makes a CA (common name cr_ca_name) and a server certificate for the given subject
// alternative names (e.g. {"IP:127.0.0.1", "DNS:localhost"}) in r_dir. Returns false when
// openssl failed.
bool MakeTestCerts(const TempDir& cr_dir, const std::vector<std::string>& cr_alt_names, TestCerts& r_certs,
                   int v_days_valid = 30, const std::string& cr_prefix = "",
                   const std::string& cr_ca_name = "VantrelTestCA");

} // namespace testsupport
