// FileText.h
// Whole-file reads and writes of the tests: the bytes as they are (binary), no error
// handling beyond what the result shows.
#pragma once

#include <string>

namespace testsupport {

// The whole content of the file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& cr_path);

// Replaces the file's content with the bytes (creating it); false when that failed.
bool WriteWholeFile(const std::string& cr_path, const std::string& cr_bytes);

} // namespace testsupport
