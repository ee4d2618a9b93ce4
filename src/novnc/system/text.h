// Reading numbers and lines out of command output and /proc files.
#pragma once

#include <string>
#include <vector>

namespace text {

// Plain decimal digits that fit an int.
bool is_decimal(const std::string &word);
// Lines without their line feeds.
std::vector<std::string> split_lines(const std::string &output);

} // namespace text

namespace text {

// `word` in single quotes for /bin/sh, so that nothing in it is syntax.
std::string shell_quote(const std::string &word);

} // namespace text
