/*
 * Builds single-quoted /bin/sh arguments and reads whole files into strings.
 */
#include "tests/support/shell_text.h"

#include <fstream>
#include <sstream>

namespace vextest {

std::string quoted(const std::string& arg) {
    std::string q = "'";
    // Each quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
    for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace vextest
