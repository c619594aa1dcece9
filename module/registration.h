// Registration: the registry entries that let clients create the library's
// classes by name and find its type library, written and removed by the
// exported DllRegisterServer and DllUnregisterServer.
//
// Each class's entries are described by a registry script (the registrar's
// text format, see RegistryScript) and applied by the platform's registrar:
// the runtime's script interpreter here, the platform's own on Windows.
#ifndef OV_MODULE_REGISTRATION_H
#define OV_MODULE_REGISTRATION_H

#include <string>

#include "module/class_table.h"
#include "ovplatform.h"

namespace ov {

// Registers every class of the class table, in table order, then the type
// library (loaded from the module, else from the .tlb file beside it).
// Stops at the first failure and returns it: DISP_E_EXCEPTION for a class
// script, the loader's or RegisterTypeLib's code for the type library.
// Entries written before the failure stay.
HRESULT RegisterServer();

// Removes what RegisterServer writes: every class's ProgID, version-
// independent ProgID and CLSID keys (HKCR\CLSID itself stays) and the type
// library's registration. Failures are skipped; always returns S_OK.
HRESULT UnregisterServer();

// The registry script of a class, with the placeholder %MODULE% for the
// module's path (which the caller supplies with its single quotes doubled);
// empty for a script id the class list does not have.
std::string RegistryScript(const ClassEntry& entry);

// The module path as the script's %MODULE% replacement: every single quote
// doubled.
std::string ScriptQuoted(const std::string& text);

// The type-library file that goes with a module: its path with the
// extension of its file name replaced by ".tlb", or ".tlb" appended when
// the file name has none.
std::string TypeLibPathFor(const std::string& module_path);

// The help directory registered with the type library: path cut after its
// last '\\', '/' or ':' (empty when there is none).
std::string HelpDirOf(const std::string& path);

}  // namespace ov

#endif  // OV_MODULE_REGISTRATION_H
