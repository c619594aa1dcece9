// orvane-regsvr: registers or unregisters a component module, as the
// platform's regsvr32 does.
//
//   orvane-regsvr [-u] [-s] [--user | --machine] MODULE
//
//   -u         call DllUnregisterServer instead of DllRegisterServer
//   -s         silent: print nothing, report through the exit status only
//   --user     write the user's registry store
//   --machine  write the machine-wide store (needs root)
//
// Exit status, as regsvr32's: 0 success, 1 bad arguments, 3 the module could
// not be loaded, 4 it has no such entry point, 5 the entry point failed.
//
// Without a store option, root writes the machine-wide store and everybody
// else their own, as the runtime's default selection has it. ORVANE_REGISTRY,
// when set, is the only store whatever the option.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "ovplatform.h"
#include "ovrt/registry.h"
#include "runtime/os/os.h"

namespace {

enum ExitCode { kSuccess = 0, kBadArguments = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

void Usage(std::FILE* out) {
  std::fputs(
      "Usage: orvane-regsvr [-u] [-s] [--user | --machine] MODULE\n"
      "Registers MODULE (calls its DllRegisterServer), or with -u unregisters it\n"
      "(DllUnregisterServer). -s prints nothing. --user and --machine choose the\n"
      "registry store: by default the machine's for root, else the user's.\n",
      out);
}

// The module is registered under the path it is loaded from, so load it by
// its full path, as the platform's loader reports it. A bare name that is no
// file here is left to the loader's search.
std::string FullPath(const std::string& path) {
  std::error_code error;
  if (path.find('/') == std::string::npos && !std::filesystem::is_regular_file(path, error)) return path;
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.lexically_normal().string();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  DWORD store = OV_REG_STORE_DEFAULT;
  const char* module_arg = nullptr;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!options_done && (arg == "-u" || arg == "/u")) {
      unregister = true;
    } else if (!options_done && (arg == "-s" || arg == "/s")) {
      silent = true;
    } else if (!options_done && (arg == "--user" || arg == "--machine")) {
      store = arg == "--user" ? OV_REG_STORE_USER : OV_REG_STORE_MACHINE;
    } else if (!options_done && (arg == "-h" || arg == "--help")) {
      Usage(stdout);
      return kSuccess;
    } else if (!options_done && arg == "--") {
      options_done = true;
    } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
      if (!silent) {
        std::fprintf(stderr, "orvane-regsvr: unknown option %s\n", arg.c_str());
        Usage(stderr);
      }
      return kBadArguments;
    } else if (!module_arg) {
      module_arg = argv[i];
    } else {
      if (!silent) Usage(stderr);
      return kBadArguments;
    }
  }
  if (!module_arg) {
    if (!silent) Usage(stderr);
    return kBadArguments;
  }

  CoInitialize(nullptr);
  OvRegSelectStore(store, nullptr);
  const std::string module_path = FullPath(module_arg);
  const char* entry_name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  ovos::Module module;
  if (!module.Load(module_path.c_str())) {
    if (!silent)
      std::fprintf(stderr, "orvane-regsvr: the module %s failed to load: %s\n", module_path.c_str(),
                   ovos::Module::LastLoadError().c_str());
    return kLoadFailed;
  }
  auto entry = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(module.Symbol(entry_name));
  if (!entry) {
    if (!silent)
      std::fprintf(stderr, "orvane-regsvr: the module %s was loaded, but the entry point %s was not found.\n",
                   module_path.c_str(), entry_name);
    return kNoEntryPoint;
  }
  const HRESULT hr = entry();
  if (FAILED(hr)) {
    if (!silent) {
      std::fprintf(stderr, "%s in %s failed. Return code was: 0x%08X\n", entry_name, module_path.c_str(),
                   static_cast<unsigned>(hr));
      std::string text;
      if (ovos::SystemMessage(static_cast<uint32_t>(hr), &text)) std::fprintf(stderr, "%s\n", Trimmed(text).c_str());
      const std::string detail = OvRegLastErrorText();
      if (!detail.empty()) std::fprintf(stderr, "%s\n", detail.c_str());
    }
    return kCallFailed;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry_name, module_path.c_str());
  return kSuccess;
}
