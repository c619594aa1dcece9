#include "module/registration.h"

#include <new>
#include <string>

#include "frame/bstr.h"
#include "frame/module_state.h"
#include "frame/text.h"
#if defined(_WIN32)
#include "runtime/win32/registrar.h"
#else
#include "ovrt/registry.h"
#include "ovrt/typelib.h"
#endif
#include "runtime/os/os.h"

namespace ov {

namespace {

// Type-library unregistration is looked up at run time in the automation
// library, so that a module registered on a system without it still
// unregisters its classes.
#if defined(_WIN32)
constexpr char kAutomationLibrary[] = "oleaut32.dll";
#else
// The runtime by its soname; it is loaded already, as the module needs it.
constexpr char kAutomationLibrary[] = "libovrt.so";
#endif

typedef HRESULT(STDAPICALLTYPE* UnRegisterTypeLibFn)(REFGUID, WORD, WORD, LCID, SYSKIND);

// The module's full path, as the load step resolved it (or, in a program
// that links the library and has not run that step, as it resolves now).
std::string ThisModulePath() {
  std::string path = ModulePath();
  return path.empty() ? ovos::ModuleFullPathOf(reinterpret_cast<const void*>(&RegisterServer)) : path;
}

HRESULT ApplyScript(const ClassEntry& entry, const std::string& module_path, bool do_register) {
#if defined(_WIN32)
  // The script is the module's REGISTRY resource of the class's id.
  std::string script;
  if (!OvRegistryResourceScript(reinterpret_cast<const void*>(&RegisterServer), entry.registry_script_id, &script))
    return DISP_E_EXCEPTION;
#else
  const std::string script = RegistryScript(entry);
  if (script.empty()) return DISP_E_EXCEPTION;
#endif
  const std::string module = ScriptQuoted(module_path);
  const OvRegistryReplacement replacements[] = {{"MODULE", module.c_str()}};
  return OvRegistryApplyScript(script.c_str(), replacements, 1, do_register ? TRUE : FALSE);
}

// Loads the type library from the module, else from the .tlb file beside
// it; *loaded_from names the file that worked.
HRESULT LoadModuleTypeLib(const std::string& module_path, ITypeLib** lib, std::string* loaded_from) {
  HRESULT hr = LoadTypeLib(OleChars(AnsiToWide(module_path)), lib);
  if (SUCCEEDED(hr)) {
    *loaded_from = module_path;
    return hr;
  }
  const std::string tlb = TypeLibPathFor(module_path);
  hr = LoadTypeLib(OleChars(AnsiToWide(tlb)), lib);
  if (SUCCEEDED(hr)) *loaded_from = tlb;
  return hr;
}

}  // namespace

std::string ScriptQuoted(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out;
}

std::string RegistryScript(const ClassEntry& entry) {
  // The scripts of the class list, the same text the Windows module
  // carries as its REGISTRY resources.
  struct Script {
    int id;
    const char* text;
  };
  static constexpr Script kScripts[] = {
#define OV_CLASS(coclass, script_id, threading_model, script) {script_id, script},
#include "class_rows.inc"
#undef OV_CLASS
  };
  for (const Script& script : kScripts)
    if (script.id == entry.registry_script_id) return script.text;
  return std::string();
}

std::string TypeLibPathFor(const std::string& module_path) {
  // Only the file name's extension counts: a '.' in a directory name is not one.
  const size_t name = module_path.find_last_of("\\/:");
  const size_t dot = module_path.rfind('.');
  const bool has_extension = dot != std::string::npos && (name == std::string::npos || dot > name);
  return (has_extension ? module_path.substr(0, dot) : module_path) + ".tlb";
}

std::string HelpDirOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

HRESULT RegisterServer() {
  try {
    const std::string module_path = ThisModulePath();
    if (module_path.empty()) return E_UNEXPECTED;
    const ClassEntry* table = ClassTable();
    for (size_t i = 0; i < ClassTableSize(); ++i) {
      const HRESULT hr = ApplyScript(table[i], module_path, true);
      if (FAILED(hr)) return hr;
    }
    ITypeLib* lib = nullptr;
    std::string loaded_from;
    HRESULT hr = LoadModuleTypeLib(module_path, &lib, &loaded_from);
    if (FAILED(hr)) return hr;
    std::u16string full_path = AnsiToWide(loaded_from);
    std::u16string help_dir = AnsiToWide(HelpDirOf(loaded_from));
    hr = RegisterTypeLib(lib, OleChars(full_path), OleChars(help_dir));
    lib->Release();
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UnregisterServer() {
  try {
    const std::string module_path = ThisModulePath();
    const ClassEntry* table = ClassTable();
    for (size_t i = 0; i < ClassTableSize(); ++i) ApplyScript(table[i], module_path, false);
    ITypeLib* lib = nullptr;
    std::string loaded_from;
    if (FAILED(LoadModuleTypeLib(module_path, &lib, &loaded_from))) return S_OK;
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr)) && attr) {
      ovos::Module automation;
      if (automation.Load(kAutomationLibrary)) {
        auto unregister = reinterpret_cast<UnRegisterTypeLibFn>(automation.Symbol("UnRegisterTypeLib"));
        if (unregister) unregister(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
      }
      lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
  } catch (const std::bad_alloc&) {
  }
  return S_OK;
}

}  // namespace ov
