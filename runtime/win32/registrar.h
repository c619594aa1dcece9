// The registrar of the Windows build: applies a class's registry script
// to the system registry. The platform's own registrar ships with ATL,
// which mingw-w64 does not have, so this small one stands in for it with
// the same entry point as the project's runtime (ovrt/registry.h), so that
// registration reads the same on both builds.
//
// The script format is the registrar's:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {...} = s 'Description'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// Tokens are separated by white space; a name or value in single quotes may
// hold blanks, and a single quote inside it is written twice. "= s 'text'"
// sets a key's default value, "val Name = s 'text'" a named value; only
// string values exist. %NAME% is replaced before parsing ("%%" gives "%").
// Script text and replacement values are in the system code page (CP_ACP).
#ifndef OVRT_WIN32_REGISTRAR_H
#define OVRT_WIN32_REGISTRAR_H

#include <cstddef>
#include <string>

#include "ovplatform.h"

struct OvRegistryReplacement {
  const char* name;   // without the percent signs, e.g. "MODULE"
  const char* value;  // inserted as it stands
};

// OvRegistryApplyScript applies script under HKEY_CLASSES_ROOT.
//
// Register mode (fRegister TRUE) creates or opens each key in script order
// and sets its values; a key marked ForceRemove is first deleted with
// everything under it; a key marked NoRemove is only created or opened. It
// stops at the first failing registry call and returns DISP_E_EXCEPTION,
// keeping what it has written (the system registry has no transactions for
// this, nor has the platform's registrar).
//
// Unregister mode deletes the named values of the script, each key after
// its subkeys (a key that still holds a subkey the script does not name
// stays), ForceRemove keys with everything under them, and never a NoRemove
// key. Its failures are skipped: S_OK unless the script cannot be parsed.
//
// A script that cannot be parsed changes nothing and gives
// DISP_E_EXCEPTION.
HRESULT OvRegistryApplyScript(const char* script, const OvRegistryReplacement* replacements,
                              size_t replacementCount, BOOL fRegister);

// OvRegistryResourceScript stores in *script the text of the REGISTRY
// resource number id of the module that contains address. Returns false
// when the module has no such resource.
bool OvRegistryResourceScript(const void* address, int id, std::string* script);

#endif  // OVRT_WIN32_REGISTRAR_H
