// qlx-pos: a scriptable OPOS client. Runs control object calls from a script (or standard
// input), prints each result and every event as one line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/qlx-pos/Runner.h"
#include "tools/qlx-pos/Script.h"

namespace {

// Exit status for bad options and an unreadable script as well as for lines that fail to parse.
constexpr int kScriptError = 2;

// The caller picks the stream: standard output when help was asked for, standard error after an
// unknown option.
void Usage(std::FILE* to) {
  std::fputs(
      "usage: qlx-pos [--registry FILE] [SCRIPT]\n"
      "Runs OPOS control object calls, one command a line, from SCRIPT or standard input:\n"
      "  printer|drawer <Method> [args...]     printer PrintNormal 2 \"\\e|bCHello\\n\"\n"
      "  printer|drawer get <Property>         property by UnifiedPOS name or index number\n"
      "  printer|drawer set <Property> <value>\n"
      "  printer|drawer answer-errors 11|12    answer to later error events (retry, clear)\n"
      "  wait <n> <ms>                         until n more events arrived, or ms passed\n"
      "  sleep <ms>\n"
      "Quoted arguments may hold blanks and the escapes \\n \\r \\t \\\\ \\\" \\e \\xHH.\n"
      "Exit status 0 when every line ran, 2 on a script error.\n",
      to);
}

// Uses the same place-and-line prefix as the runner's notes and returns the exit status, so main
// can report and leave in one statement.
int ScriptError(const std::string& where, int line, const std::string& message) {
  std::fprintf(stderr, "qlx-pos: %s:%d: %s\n", where.c_str(), line, message.c_str());
  return kScriptError;
}

}  // namespace

// Options and the script name may come in any order. A named script is parsed completely and then
// run; with no name, or with -, lines are parsed and run one at a time.
int main(int argc, char** argv) {
  std::string scriptPath;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--registry") {
      // Tested before the increment below, which would otherwise step past the last argument.
      if (i + 1 == argc) {
        std::fputs("qlx-pos: --registry needs a file\n", stderr);
        return kScriptError;
      }
      // The registry layer reads the store path from the environment at every open.
      setenv("QLX_REGISTRY", argv[++i], 1);
    } else if (arg.rfind("--registry=", 0) == 0) {
      setenv("QLX_REGISTRY", arg.c_str() + std::strlen("--registry="), 1);
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      std::fprintf(stderr, "qlx-pos: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return kScriptError;
    } else if (scriptPath.empty()) {
      // A lone - gets here as well and later selects standard input.
      scriptPath = arg;
    } else {
      std::fputs("qlx-pos: only one script\n", stderr);
      return kScriptError;
    }
  }

  using qlx::pos::Command;
  std::string error;
  if (!scriptPath.empty() && scriptPath != "-") {
    // A script file is checked whole before anything runs.
    std::ifstream file(scriptPath, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "qlx-pos: cannot read %s\n", scriptPath.c_str());
      return kScriptError;
    }
    std::vector<Command> commands;
    std::string text;
    for (int line = 1; std::getline(file, text); ++line) {
      Command command;
      // Returns before a Runner exists, so a mistake on the last line means no device was touched.
      if (!qlx::pos::ParseLine(text, command, error)) return ScriptError(scriptPath, line, error);
      // Set after parsing, because ParseLine resets the whole command.
      command.line = line;
      if (command.kind != Command::Kind::None) commands.push_back(std::move(command));
    }
    qlx::pos::Runner runner(stdout, stderr, scriptPath);
    for (const Command& command : commands) runner.Run(command);
    // A failed device call doesn't change the exit status; its code appears in the output. Leaving
    // the scope destroys the runner, which closes devices the script left open.
    return 0;
  }

  // Standard input runs line by line as it arrives, so the tool can be driven interactively.
  qlx::pos::Runner runner(stdout, stderr, "<stdin>");
  std::string text;
  for (int line = 1; std::getline(std::cin, text); ++line) {
    Command command;
    if (!qlx::pos::ParseLine(text, command, error)) {
      // Closes the devices before the message is written. Left to the destructor, closing would
      // come after it, since the return expression is evaluated first.
      runner.CloseAll();
      return ScriptError("<stdin>", line, error);
    }
    command.line = line;
    // Blank and comment lines come through here too, and Run ignores them.
    runner.Run(command);
  }
  return 0;
}
