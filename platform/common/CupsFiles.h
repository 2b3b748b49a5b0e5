#pragma once
// The CUPS server's cups-files.conf: where it is and what a directive says.
#include <string>
#include <string_view>
#include <vector>

namespace qlx {

// $CUPS_SERVERROOT/cups-files.conf, or /etc/cups/cups-files.conf without that variable.
std::string CupsFilesConfPath();
// The words after `directive` (compared ignoring case) on every line that starts with it, in
// file order; empty when the file cannot be read or has no such line.
std::vector<std::string> CupsFilesDirective(const std::string& path, std::string_view directive);

}  // namespace qlx
