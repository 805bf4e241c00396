// FileText.cpp
#include "support/FileText.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::string ReadWholeFile(const std::string& cr_path)
{
    std::ifstream v_in(cr_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(v_in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& cr_path, const std::string& cr_bytes)
{
    std::ofstream v_out(cr_path, std::ios::binary | std::ios::trunc);
    v_out << cr_bytes;
    v_out.close();
    return !v_out.fail();
}

} // namespace testsupport
