// orvane: a command-line client of the OrvaneLib component library.
//
// Exit status: 0 success, 1 the operation failed (the library's own code
// and description on one line of standard error), 2 a usage error.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "common.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <windows.h>
#endif

#ifndef ORVANE_TOOL_VERSION
#define ORVANE_TOOL_VERSION "1.0"
#endif

namespace {

int Run(int argc, char** argv) {
  using namespace orvane;
  CLI::App app{"orvane: encrypted files, digests, keys and certificates with the OrvaneLib library.", "orvane"};
  app.set_version_flag("--version", "orvane " ORVANE_TOOL_VERSION);
  app.require_subcommand(1);
  // -q and -v also after the command (orvane encrypt -q ...).
  app.fallthrough();
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "no progress display")->configurable(false);
  app.add_flag("-v,--verbose", g_verbose, "on failure, print every line of the library's description");
  app.footer("Secrets are never taken from the command line unless asked for (--pass pass:TEXT).\n"
             "Run 'orvane COMMAND --help' for a command's options; see orvane(1).");
  AddHashCommand(app);
  AddCipherCommands(app);
  AddKeyCommands(app);
  AddCertCommands(app);
  AddUtilityCommands(app);
  app.parse_complete_callback([&] { g_progress = !quiet && StderrIsTerminal(); });

  std::string command;
  try {
    Apartment apartment;
    try {
      app.parse(argc, argv);
      return 0;
    } catch (const CLI::ParseError& e) {
      if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
      std::fprintf(stderr, "orvane: %s\nRun 'orvane --help' or 'orvane COMMAND --help' for the options.\n", e.what());
      return 2;
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "orvane: %s\n", e.what());
    return 2;
  } catch (const CallFailure& e) {
    std::fprintf(stderr, "orvane: %s: %s\n", e.member.c_str(), e.text.c_str());
    return 1;
  } catch (const ToolFailure& e) {
    std::fprintf(stderr, "orvane: %s\n", e.what());
    return 1;
  } catch (const Failed&) {
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "orvane: %s\n", e.what());
    return 1;
  }
}

}  // namespace

#if defined(_WIN32)
// The command line as the system keeps it (UTF-16), handed on as UTF-8.
int main() {
  // Data on standard input and output are bytes, never text.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::u16string w(reinterpret_cast<const char16_t*>(wide[i]));
    args.push_back(orvane::Utf16ToUtf8(w));
  }
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return Run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Run(argc, argv); }
#endif
