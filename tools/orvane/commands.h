// The subcommands of orvane: each adds itself to the command line and runs
// through the library's classes.
#ifndef ORVANE_TOOL_COMMANDS_H
#define ORVANE_TOOL_COMMANDS_H

#include <CLI/CLI.hpp>

namespace orvane {

void AddHashCommand(CLI::App& app);
void AddCipherCommands(CLI::App& app);  // ciphers, encrypt, decrypt
void AddKeyCommands(CLI::App& app);     // keygen, key show|convert
void AddCertCommands(CLI::App& app);    // cert new|show|verify|export-p12|import-p12
void AddUtilityCommands(CLI::App& app); // random, wipe, crypt

}  // namespace orvane

#endif  // ORVANE_TOOL_COMMANDS_H
