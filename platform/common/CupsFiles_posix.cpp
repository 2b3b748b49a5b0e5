/*
 * Builds the path of the CUPS file configuration and collects a directive's words by reading the
 * file from the start on each call, so edits to it show at the next call.
 */
#include "platform/common/CupsFiles.h"

#include <strings.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qlx {

std::string CupsFilesConfPath() {
  const char* root = std::getenv("CUPS_SERVERROOT");
  // An empty CUPS_SERVERROOT counts as unset; otherwise the path would become "/cups-files.conf".
  return std::string(root && *root ? root : "/etc/cups") + "/cups-files.conf";
}

std::vector<std::string> CupsFilesDirective(const std::string& path, std::string_view directive) {
  std::vector<std::string> out;
  const std::string name(directive);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || ::strcasecmp(word.c_str(), name.c_str()) != 0) continue;
    while (words >> word) out.push_back(word);
  }
  return out;
}

}  // namespace qlx
