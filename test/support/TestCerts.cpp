// TestCerts.cpp
#include "support/TestCerts.h"

#include <cstdlib>

#include "support/FileText.h"

namespace testsupport {

namespace {

// Makes certificates by writing openssl's input files into the caller's directory and running the
// openssl command through the shell. MakeTestCerts has to come first: MakeDatedServerCert signs
// with the ca.pem and ca.key it left under the CA prefix. In both, the && chain stops at the first
// step that fails. The paths in r_certs are filled in before any step runs, so they are set even
// when the result is false.
bool RunQuiet(const std::string& cr_command)
{
    return std::system((cr_command + " >/dev/null 2>&1").c_str()) == 0;
}

// The extension file of a server certificate for the names.
bool WriteServerExtensions(const std::string& cr_file, const std::vector<std::string>& cr_alt_names)
{
    std::string v_san;
    for (const std::string& cr_name : cr_alt_names) {
        v_san += (v_san.empty() ? "" : ",") + cr_name;
    }
    return WriteWholeFile(cr_file, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                                   "extendedKeyUsage=serverAuth\nsubjectAltName=" + v_san + "\n");
}

} // namespace

bool MakeTestCerts(const TempDir& cr_dir, const std::vector<std::string>& cr_alt_names, TestCerts& r_certs,
                   int v_days_valid, const std::string& cr_prefix, const std::string& cr_ca_name)
{
    const std::string v_ca_key = cr_dir.File(cr_prefix + "ca.key");
    r_certs.mv_ca_cert = cr_dir.File(cr_prefix + "ca.pem");
    r_certs.mv_server_key = cr_dir.File(cr_prefix + "server.key");
    r_certs.mv_server_cert = cr_dir.File(cr_prefix + "server.pem");
    const std::string v_csr = cr_dir.File(cr_prefix + "server.csr");
    const std::string v_ext = cr_dir.File(cr_prefix + "server.ext");
    // The last command reads what the earlier ones wrote: extension file, CA pair and request.
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    // v_days_valid applies to the server certificate only; the CA gets 30 days whatever is passed.
    return WriteServerExtensions(v_ext, cr_alt_names) &&
           RunQuiet("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + v_ca_key + " -out " + r_certs.mv_ca_cert +
                    " -days 30 -subj /CN=" + cr_ca_name) &&
           RunQuiet("openssl req -newkey rsa:2048 -nodes -keyout " + r_certs.mv_server_key + " -out " + v_csr +
                    " -subj /CN=vantrel-test-server") &&
           RunQuiet("openssl x509 -req -in " + v_csr + " -CA " + r_certs.mv_ca_cert + " -CAkey " + v_ca_key +
                    " -CAcreateserial -out " + r_certs.mv_server_cert + " -days " + std::to_string(v_days_valid) +
                    " -extfile " + v_ext);
}

bool MakeDatedServerCert(const TempDir& cr_dir, const std::string& cr_ca_prefix,
                         const std::vector<std::string>& cr_alt_names, const std::string& cr_start,
                         const std::string& cr_end, const std::string& cr_prefix, TestCerts& r_certs)
{
    const std::string v_db = cr_dir.File(cr_prefix + "index.txt");
    const std::string v_serial = cr_dir.File(cr_prefix + "serial");
    const std::string v_config = cr_dir.File(cr_prefix + "ca.cnf");
    const std::string v_ext = cr_dir.File(cr_prefix + "dated.ext");
    const std::string v_csr = cr_dir.File(cr_prefix + "dated.csr");
    // Only the CA path uses cr_ca_prefix. With "" for the CA and "old-" here, the result pairs
    // ca.pem with old-server.pem; equal prefixes would overwrite the server files MakeTestCerts
    // made.
    r_certs.mv_ca_cert = cr_dir.File(cr_ca_prefix + "ca.pem");
    r_certs.mv_server_key = cr_dir.File(cr_prefix + "server.key");
    r_certs.mv_server_cert = cr_dir.File(cr_prefix + "server.pem");
    // policy_any asks for a common name and nothing else, which is all the request below carries.
    // With copy_extensions=none the alternative names come from the -extfile, not from the
    // request.
    const std::string v_ca_config = "[ca]\ndefault_ca=CA_default\n[CA_default]\ndatabase=" + v_db +
                                    "\nnew_certs_dir=" + cr_dir.Path() + "\nserial=" + v_serial +
                                    "\ndefault_md=sha256\npolicy=policy_any\nunique_subject=no\ncopy_extensions=none\n"
                                    "[policy_any]\ncommonName=supplied\n";
    // openssl ca needs its database and serial file to exist beforehand. Each call starts them
    // afresh, with an empty index and serial 1000, which openssl reads as hexadecimal (4096).
    return WriteWholeFile(v_db, "") && WriteWholeFile(v_serial, "1000\n") && WriteWholeFile(v_config, v_ca_config) &&
           WriteServerExtensions(v_ext, cr_alt_names) &&
           RunQuiet("openssl req -newkey rsa:2048 -nodes -keyout " + r_certs.mv_server_key + " -out " + v_csr +
                    " -subj /CN=vantrel-dated-server") &&
           RunQuiet("openssl ca -batch -notext -config " + v_config + " -cert " + r_certs.mv_ca_cert + " -keyfile " +
                    cr_dir.File(cr_ca_prefix + "ca.key") + " -in " + v_csr + " -out " + r_certs.mv_server_cert +
                    " -startdate " + cr_start + " -enddate " + cr_end + " -extfile " + v_ext);
}

} // namespace testsupport
