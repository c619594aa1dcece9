// The registry: a hierarchical store of keys and string values with the
// platform's HKEY_CLASSES_ROOT semantics, under the platform's function
// names, kept in one SQLite database file.
//
// This is what class registration, creation by name and type-library
// registration read and write. Library code does not call it directly: it
// describes its entries as a registry script (OvRegistryApplyScript below),
// which the Windows build hands to the platform's registrar instead.
//
// Store files. The environment variable ORVANE_REGISTRY, when set and not
// empty, names the one and only store. Otherwise there are two, as the
// platform has per-user and machine-wide classes:
//   the user's   $XDG_DATA_HOME/orvane/registry.sqlite (an absolute
//                XDG_DATA_HOME only), else ~/.local/share/orvane/registry.sqlite
//                (the orvane directory is created with mode 0700);
//   the machine's /var/lib/orvane/registry.sqlite (the build's
//                OV_MACHINE_REGISTRY), or $ORVANE_MACHINE_REGISTRY, meant for
//                tests and relocated installations. Root writes it, everybody
//                reads it: it is created with mode 0644 in a 0755 directory.
// The variables are read on every call, so a process may switch stores;
// handles opened on the previous store then report ERROR_KEY_DELETED.
//
// Which store a call uses: opening a key of HKEY_CLASSES_ROOT for reading
// only (no right to set, create or delete) is a look-up: it finds the key in
// the user's store first, then in the machine's, so that a user's own
// registration overrides the machine's. For look-ups a default store whose
// file does not exist is empty and is not created, and a machine store that
// cannot be opened or is damaged is empty too (OvRegLastErrorText keeps why).
// Every other call acts on one store: a call on a key handle on the store the
// handle came from; creating, deleting, setting, opening with a write right
// and calls on HKEY_CLASSES_ROOT itself on the calling thread's selected
// store (OvRegSelectStore, the user's by default); and every call inside a
// registration (a script, RegisterTypeLib, UnRegisterTypeLib) on the store
// that registration writes, so that unregistering removes only what that
// store holds.
//
// Semantics, as on the platform: key names compare case-insensitively
// (ASCII letters; other characters compare exactly) and keep the case they
// were created with; the default value of a key is the value with the empty
// name (a null name means the same); only REG_SZ values exist. Every call
// is one transaction, so a crash or a second process never leaves a torn
// write; concurrent writers wait for each other (up to 30 s).
//
// Errors are the platform's LONG codes. A damaged file, a file that is not
// a registry store, or one that cannot be opened gives ERROR_BADDB,
// ERROR_CANTOPEN or ERROR_ACCESS_DENIED and is never modified or replaced.
// OvRegLastErrorText tells the details of the thread's last failure.
#ifndef OVRT_REGISTRY_H
#define OVRT_REGISTRY_H

#include "ovrt/types.h"

typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPWSTR;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef DWORD REGSAM;
typedef struct OvRegKey* HKEY;
typedef HKEY* PHKEY;
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// The only predefined key.
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)

// --- Codes -----------------------------------------------------------------

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUSY 170L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L

#ifndef HRESULT_FROM_WIN32
#define HRESULT_FROM_WIN32(x) \
  ((HRESULT)(x) <= 0 ? ((HRESULT)(x)) : ((HRESULT)(((x)&0x0000FFFF) | (7 << 16) | 0x80000000)))
#endif

#define REG_NONE 0
#define REG_SZ 1

#define REG_OPTION_NON_VOLATILE 0x0
#define REG_CREATED_NEW_KEY 0x1
#define REG_OPENED_EXISTING_KEY 0x2

// Access rights. A handle allows only what it was opened for: setting a
// value through a KEY_READ handle gives ERROR_ACCESS_DENIED.
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_ALL_ACCESS 0x000F003F

extern "C" {

// --- Keys --------------------------------------------------------------------
// lpSubKey is a path of names separated by '\' below hKey; a trailing '\' is
// ignored; an empty name inside the path or a name longer than 255
// characters is ERROR_INVALID_PARAMETER. Handles are released with
// RegCloseKey; HKEY_CLASSES_ROOT needs no closing.

// Opens lpSubKey, creating it and any missing keys on the way. *lpdwDisposition
// (optional) tells whether the key was created. lpClass, dwOptions and
// lpSecurityAttributes are accepted and ignored.
OVRT_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                              REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                              LPDWORD lpdwDisposition);
OVRT_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                              REGSAM samDesired, const void* lpSecurityAttributes, PHKEY phkResult,
                              LPDWORD lpdwDisposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it does not exist. A null
// or empty lpSubKey opens hKey again.
OVRT_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
OVRT_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
OVRT_API LONG RegCloseKey(HKEY hKey);
// Deletes lpSubKey and its values. A key that still has subkeys is not
// deleted (ERROR_ACCESS_DENIED); an empty lpSubKey names hKey itself.
OVRT_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
OVRT_API LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
// Deletes lpSubKey with everything under it. A null lpSubKey deletes the
// values and subkeys of hKey but keeps hKey.
OVRT_API LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey);
OVRT_API LONG RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey);
// Names the dwIndex-th subkey (in case-insensitive name order) into lpName,
// *lpcchName characters with the terminator; on return *lpcchName is the
// length without it. ERROR_MORE_DATA when the buffer is short,
// ERROR_NO_MORE_ITEMS past the last key. lpClass and lpftLastWriteTime may
// be null (the store keeps neither; a given time is zeroed).
OVRT_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
OVRT_API LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                            LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
// Counts of subkeys and values and the longest names and data, in
// characters (names, without terminator) and bytes (data, W form with
// terminator). Every out-parameter may be null.
OVRT_API LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                               LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                               LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                               PFILETIME lpftLastWriteTime);

// --- Values ------------------------------------------------------------------
// Data of a REG_SZ value is a string with its terminator: UTF-16 for the W
// functions, UTF-8 for the A functions; sizes are in bytes.

// Sets a value. dwType must be REG_SZ (else ERROR_INVALID_PARAMETER); the
// string ends at the first zero or after cbData bytes.
OVRT_API LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                             DWORD cbData);
OVRT_API LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                             DWORD cbData);
// Reads a value. With lpData null only the size is returned in *lpcbData;
// a buffer shorter than the data gives ERROR_MORE_DATA and the size needed.
// A missing value, including an unset default value, is ERROR_FILE_NOT_FOUND.
OVRT_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData);
OVRT_API LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                               LPDWORD lpcbData);
OVRT_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
OVRT_API LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
// Names the dwIndex-th value (in name order, the default value first);
// *lpcchValueName as for RegEnumKeyExW. lpType, lpData and lpcbData as for
// RegQueryValueExW.
OVRT_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                            LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// --- Details and the store file -------------------------------------------------

// The details of the calling thread's last failed registry call or script
// (the store's path and the database's or script's message), UTF-8; empty
// after a call that succeeded. Failures of creation by name (a module that
// does not load) and of LoadTypeLib leave their details here too. Valid
// until the thread's next registry call.
OVRT_API const char* OvRegLastErrorText();

// The path of the store file the thread's next write will use, UTF-8.
// Valid until the thread's next call of this function.
OVRT_API const char* OvRegStorePath();

#define OV_REG_STORE_DEFAULT 0  // the machine's when the process runs as root, else the user's
#define OV_REG_STORE_USER 1
#define OV_REG_STORE_MACHINE 2

// Selects the store the calling thread's writes go to (see above) and tells
// the one selected before in *previous (optional), so that a caller can
// restore it. ERROR_INVALID_PARAMETER for an unknown value. Without effect
// while ORVANE_REGISTRY is set. Writing the machine's store needs the right
// to its file (root): otherwise writes give ERROR_ACCESS_DENIED.
OVRT_API LONG OvRegSelectStore(DWORD store, DWORD* previous);

// --- Registry scripts ----------------------------------------------------------
// The text format of the platform's registrar:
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
// Tokens are separated by white space; a name or a value in single quotes
// may hold blanks, and a single quote inside it is written twice. "= s
// 'text'" sets the key's default value, "val Name = s 'text'" a named value.
// %NAME% is replaced by the value of the replacement NAME before parsing
// ("%%" gives "%"); the caller quotes replacement values as the text needs
// (doubling the single quotes of a path in '...').
//
// Register mode creates or opens each key in order and sets its values; a
// key marked ForceRemove is first deleted with everything under it; a key
// marked NoRemove is only opened. Unregister mode deletes named values,
// deletes each key after its subkeys (a key not in the script keeps its
// parent alive), ForceRemove keys with everything under them, and never a
// NoRemove key; its failures are skipped.
//
// Each call runs as one transaction: another process sees the script's
// entries all or not at all. Register mode stops at the first failure and
// returns DISP_E_EXCEPTION, keeping the entries it has already written
// (OvRegLastErrorText says what failed); unregister mode returns S_OK unless
// the script cannot be read or the store cannot be opened or saved
// (DISP_E_EXCEPTION). A script that cannot be parsed changes nothing.

struct OvRegistryReplacement {
  const char* name;   // without the percent signs, e.g. "MODULE"
  const char* value;  // UTF-8, inserted as it stands
};

OVRT_API HRESULT OvRegistryApplyScript(const char* script, const OvRegistryReplacement* replacements,
                                       size_t replacementCount, BOOL fRegister);

}  // extern "C"

#endif  // OVRT_REGISTRY_H
