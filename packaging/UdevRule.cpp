// Writes the udev rule the package installs: the rule Setup writes for a USB printer, with the
// print spooler's default group.
#include <cstdio>
#include <fstream>

#include "setup/SetupCore.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << qlx::setup::UdevRuleText("lp");
  return out.flush() ? 0 : 1;
}
