// TestCertsDated.h
// Server certificates with chosen validity dates, signed by a CA that MakeTestCerts made
// (openssl ca with a minimal configuration, so that past and future dates can be set).
#pragma once

#include <string>
#include <vector>

#include "support/TestCerts.h"

namespace testsupport {

// Signs a new server certificate with the CA of cr_ca (made by MakeTestCerts with
// cr_ca_prefix in cr_dir). Dates are "YYYYMMDDHHMMSSZ". Files are named with cr_prefix.
bool MakeDatedServerCert(const TempDir& cr_dir, const std::string& cr_ca_prefix,
                         const std::vector<std::string>& cr_alt_names, const std::string& cr_start,
                         const std::string& cr_end, const std::string& cr_prefix, TestCerts& r_certs);

} // namespace testsupport
