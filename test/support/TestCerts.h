// TestCerts.h
// Test certificates made at test time with the openssl command: a CA and a server
// certificate signed by it, and further server certificates of that CA with chosen
// validity dates.
#pragma once

#include <string>
#include <vector>

#include "support/TempDir.h"

namespace testsupport {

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

// Signs a new server certificate with the CA of cr_ca (made by MakeTestCerts with
// cr_ca_prefix in cr_dir; openssl ca with a minimal configuration, so that past and
// future dates can be set). Dates are "YYYYMMDDHHMMSSZ". Files are named with cr_prefix.
bool MakeDatedServerCert(const TempDir& cr_dir, const std::string& cr_ca_prefix,
                         const std::vector<std::string>& cr_alt_names, const std::string& cr_start,
                         const std::string& cr_end, const std::string& cr_prefix, TestCerts& r_certs);

} // namespace testsupport
