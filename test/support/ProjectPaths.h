// ProjectPaths.h
// Where the tests find the project's files: the source tree (peers, fixtures) and the
// build tree (the client program). Both are built in; the environment variables
// VANTREL_SOURCE_DIR and VANTREL_BUILD_DIR override them.
#pragma once

#include <string>

namespace testsupport {

// Absolute path of a file below the project's source tree.
std::string SourcePath(const std::string& cr_relative);

// Absolute path of a file below the build tree of this program.
std::string BuildPath(const std::string& cr_relative);

// The client program of this build tree (VANTREL_CLIENT overrides it).
std::string ClientBinary();

// The running program's own file (/proc/self/exe), to start it again as a child.
std::string SelfExecutable();

} // namespace testsupport
