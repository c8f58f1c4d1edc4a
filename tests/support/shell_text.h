#pragma once
// Helpers of the tests that run the command-line tools through the shell.
#include <filesystem>
#include <string>

namespace vextest {

// arg in single quotes for /bin/sh, embedded quotes escaped.
std::string quoted(const std::string& arg);

// The whole text of a file (empty when it cannot be read).
std::string slurp(const std::filesystem::path& path);

}  // namespace vextest
