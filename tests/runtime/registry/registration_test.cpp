// Registration of the built module, creation by name, unloading, and the
// orvane-regsvr tool, each against a registry file of its own.
#include "module/registration.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "OrvaneLib.h"
#include "registry_test_util.h"

namespace {

using ovtest::GuidText;
using ovtest::KeyExists;
using ovtest::ReadValue;
using ovtest::RunCommand;
using ovtest::ScopedStore;
using ovtest::ShellQuote;
using ovtest::SubkeyNames;
using ovtest::Utf16;
using ovtest::Utf8;
using ovtest::WriteValue;

// The classes as registration must describe them.
struct ClassCase {
  // Also the stem of both ProgIDs and of the "<name> Class" description, so one entry gives all
  // the texts expected for a class.
  const char* coclass;
  const CLSID* clsid;
  const char* threading;
};
// The tests loop over this table and also compare its length with the number of registered
// classes, so a class added to the module needs a row here. ov_c_Stream is the one class with the
// model "Both".
const ClassCase kClasses[] = {
    {"ov_c_Library", &CLSID_ov_c_Library, "Apartment"},
    {"ov_c_Hash", &CLSID_ov_c_Hash, "Apartment"},
    {"ov_c_Cipher", &CLSID_ov_c_Cipher, "Apartment"},
    {"ov_c_IncrementalCipher", &CLSID_ov_c_IncrementalCipher, "Apartment"},
    {"ov_c_IncrementalHash", &CLSID_ov_c_IncrementalHash, "Apartment"},
    {"ov_c_PRNGenerator", &CLSID_ov_c_PRNGenerator, "Apartment"},
    {"ov_c_DHKey", &CLSID_ov_c_DHKey, "Apartment"},
    {"ov_c_Stream", &CLSID_ov_c_Stream, "Both"},
    {"ov_c_DSAKey", &CLSID_ov_c_DSAKey, "Apartment"},
    {"ov_c_RSAKey", &CLSID_ov_c_RSAKey, "Apartment"},
    {"ov_c_Certificate", &CLSID_ov_c_Certificate, "Apartment"},
};

// The versioned name, for example "Orvane.ov_c_Hash.1"; the one below is the same without ".1" and
// leads here through its CurVer key.
std::string ProgId(const ClassCase& c) { return std::string("Orvane.") + c.coclass + ".1"; }
std::string IndependentProgId(const ClassCase& c) { return std::string("Orvane.") + c.coclass; }
std::string ClassKey(const ClassCase& c) { return "CLSID\\" + GuidText(*c.clsid); }

// Copies the module to dir/name (creating dir) and returns the new path.
std::string CopyModule(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::filesystem::path target = dir / std::filesystem::path(OV_MODULE_PATH).filename();
  std::filesystem::copy_file(OV_MODULE_PATH, target, std::filesystem::copy_options::overwrite_existing);
  return target.string();
}

// Error output is merged into the returned text, so checks see both streams, and a silent run must
// be silent on both. The arguments reach a shell as they are, so callers quote their paths.
std::string Tool(const std::string& args, int* status) {
  return RunCommand(std::string(OV_REGSVR_PATH) + " " + args + " 2>&1", status);
}

// Checks every class, not a sample, because a registration that stopped halfway would leave some
// classes pointing at the former module. A missing value does not compare equal and fails too.
void ExpectRegisteredAt(const std::string& module) {
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.coclass);
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\InprocServer32"), module);
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\InprocServer32", "ThreadingModel"), c.threading);
  }
}

// Only an extension in the last path component is replaced: the dot in "/opt/v1.2/" is left alone
// and ".tlb" is appended there, while "/a/lib.so.1" loses just ".1". The help directory is
// everything up to and including the last slash, backslash or drive colon, and is empty for a bare
// name.
TEST(RegistrationHelpers, TypeLibPathAndHelpDir) {
  struct {
    const char* module;
    const char* tlb;
    const char* help_dir;
  } cases[] = {
      {"/usr/lib/libOrvaneLib.so", "/usr/lib/libOrvaneLib.tlb", "/usr/lib/"},
      {"/opt/v1.2/libOrvaneLib", "/opt/v1.2/libOrvaneLib.tlb", "/opt/v1.2/"},
      {"/a/lib.so.1", "/a/lib.so.tlb", "/a/"},
      {"C:\\Program Files\\OrvaneLib.dll", "C:\\Program Files\\OrvaneLib.tlb", "C:\\Program Files\\"},
      {"C:OrvaneLib.dll", "C:OrvaneLib.tlb", "C:"},
      {"OrvaneLib", "OrvaneLib.tlb", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ov::TypeLibPathFor(c.module), c.tlb) << c.module;
    EXPECT_EQ(ov::HelpDirOf(c.module), c.help_dir) << c.module;
  }
  // A quote is doubled so that a path can stand inside a single-quoted string of a registration
  // script without ending it early.
  EXPECT_EQ(ov::ScriptQuoted("/it's/a 'dir'"), "/it''s/a ''dir''");
}

class Registration : public ::testing::Test {
 protected:
  // Lives as long as one test, so each test starts with no classes registered and has to register
  // what it needs. The module is only referenced and is not owned by the fixture.
  ScopedStore store_{"registration"};
  ovtest::Module& module_ = ovtest::Module::Get();
};

TEST_F(Registration, WritesEveryClassAndTheTypeLibrary) {
  ASSERT_EQ(module_.RegisterServer(), S_OK) << OvRegLastErrorText();
  const std::string libid = GuidText(LIBID_OrvaneLib);
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.coclass);
    const std::string description = std::string(c.coclass) + " Class";
    const std::string clsid = GuidText(*c.clsid);
    EXPECT_EQ(ReadValue(ProgId(c)), description);
    EXPECT_EQ(ReadValue(ProgId(c) + "\\CLSID"), clsid);
    EXPECT_EQ(ReadValue(IndependentProgId(c)), description);
    EXPECT_EQ(ReadValue(IndependentProgId(c) + "\\CLSID"), clsid);
    EXPECT_EQ(ReadValue(IndependentProgId(c) + "\\CurVer"), ProgId(c));
    EXPECT_EQ(ReadValue(ClassKey(c)), description);
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\ProgID"), ProgId(c));
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\VersionIndependentProgID"), IndependentProgId(c));
    // The key is a bare marker: it must exist and must have no default value, which is why
    // existence and value are checked apart.
    EXPECT_TRUE(KeyExists(ClassKey(c) + "\\Programmable"));
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\Programmable"), std::nullopt);
    EXPECT_EQ(ReadValue(ClassKey(c) + "\\TypeLib"), libid);
    // Comparing the full list also catches subkeys that should not be there.
    EXPECT_EQ(SubkeyNames(ClassKey(c)), (std::vector<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                                                  "VersionIndependentProgID"}));
  }
  ExpectRegisteredAt(OV_MODULE_PATH);
  // The module carries its type library, so it is registered from there.
  const std::string base = "TypeLib\\" + libid + "\\1.0";
  // The path is the module's own and not that of a .tlb file beside it.
  EXPECT_EQ(ReadValue(base + "\\0\\win64"), OV_MODULE_PATH);
  // parent_path drops the final slash while the registered directory keeps it, so it is added
  // back.
  EXPECT_EQ(ReadValue(base + "\\HELPDIR"), std::filesystem::path(OV_MODULE_PATH).parent_path().string() + "/");
  EXPECT_EQ(ReadValue("Interface\\" + GuidText(IID_Iov_c_Hash) + "\\TypeLib"), libid);

  // Registering again gives the same entries.
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  ExpectRegisteredAt(OV_MODULE_PATH);
  // One CLSID subkey for each table row: the second registration added no duplicates, and the
  // module registers no class that the table lacks.
  EXPECT_EQ(SubkeyNames("CLSID").size(), std::size(kClasses));
}

TEST_F(Registration, CreatesEveryClassByNameAndById) {
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.coclass);
    // The empty string stands for creation straight from the class id; the other two first go
    // through the name lookup.
    for (const std::string& name : {IndependentProgId(c), ProgId(c), std::string()}) {
      // Starts as the null id, so a lookup that claims success without writing a result fails the
      // comparison.
      CLSID clsid = GUID_NULL;
      if (name.empty()) {
        clsid = *c.clsid;
      } else {
        ASSERT_EQ(CLSIDFromProgID(Utf16(name).c_str(), &clsid), S_OK) << name;
        EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid)) << name;
      }
      IDispatch* object = nullptr;
      const HRESULT hr =
          CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
      ASSERT_EQ(hr, S_OK) << name;
      ASSERT_NE(object, nullptr);
      object->Release();
    }
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(*c.clsid, &progid), S_OK);
    // The reverse lookup gives the versioned name, not the independent one. The string belongs to
    // the caller, who frees it with CoTaskMemFree.
    EXPECT_EQ(Utf8(progid), ProgId(c));
    CoTaskMemFree(progid);
  }
}

TEST_F(Registration, VersionIndependentProgIdFallsBackToCurVer) {
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  // Takes away the direct answer. The lookup then has to read CurVer, go to "Orvane.ov_c_Hash.1"
  // and use the CLSID found there.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Orvane.ov_c_Hash\\CLSID"), ERROR_SUCCESS);
  CLSID clsid;
  // The name is spelled in a different case from the registered one, so this also needs lookups to
  // ignore case.
  ASSERT_EQ(CLSIDFromProgID(u"orvane.OV_C_HASH", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ov_c_Hash));
  // A CurVer loop ends, it does not hang.
  ASSERT_EQ(WriteValue("Loop.A\\CurVer", "", "Loop.B"), ERROR_SUCCESS);
  ASSERT_EQ(WriteValue("Loop.B\\CurVer", "", "Loop.A"), ERROR_SUCCESS);
  // Neither name has a CLSID key and each leads to the other, so following CurVer must stop at
  // some point and report an unknown name.
  EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Registration, NamesThatAreNotRegistered) {
  CLSID clsid;
  // Nothing has been registered in this test, so even the module's own names are unknown.
  EXPECT_EQ(CLSIDFromProgID(u"Orvane.ov_c_Hash", &clsid), CO_E_CLASSSTRING);
  // An id in braces is not a ProgID, and neither is a key path that leads to one. Both are refused
  // like any unknown name.
  EXPECT_EQ(CLSIDFromProgID(u"{E036137D-3AE0-470A-9E8A-63219545900A}", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"CLSID\\{E036137D-3AE0-470A-9E8A-63219545900A}", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
  LPOLESTR progid = nullptr;
  EXPECT_EQ(ProgIDFromCLSID(CLSID_ov_c_Hash, &progid), REGDB_E_CLASSNOTREG);
  // Starts with a value that is not null, so the check below proves that a failed creation clears
  // the caller's pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  // A class whose server cannot be loaded, or is no server.
  const std::string key = "CLSID\\{01234567-89AB-CDEF-0123-456789ABCDEF}\\InprocServer32";
  // The same id as in the key above, in binary form. The two must stay in step, or the lookups
  // would miss the key and report an unregistered class instead.
  const CLSID fake = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  ASSERT_EQ(WriteValue(key, "", ovtest::TempDir() + "/missing.so"), ERROR_SUCCESS);
  EXPECT_EQ(CoCreateInstance(fake, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_DLLNOTFOUND);
  // The code alone does not tell which file was missing, so the detail text has to name it.
  EXPECT_NE(std::string(OvRegLastErrorText()).find("missing.so"), std::string::npos);
  // The runtime library exists and loads but does not serve classes, so the result differs from
  // that of a missing file.
  ASSERT_EQ(WriteValue(key, "", OV_RUNTIME_PATH), ERROR_SUCCESS);
  EXPECT_EQ(CoGetClassObject(fake, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object), CO_E_ERRORINDLL);
}

// Creation keeps what it read, and reads again after any change to the
// store: one of this process, or another process's.
TEST_F(Registration, LookUpsFollowEveryChangeOfTheStore) {
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  // Kept so that the working path can be restored after the server entry has been pointed
  // elsewhere.
  const std::string hash_server = *ReadValue("CLSID\\" + GuidText(CLSID_ov_c_Hash) + "\\InprocServer32");
  // Runs the write in a forked child and returns whether it succeeded. The child leaves through
  // _exit, so it does not run the test program's exit handlers or go on with the remaining tests.
  const auto in_other_process = [](const std::function<bool()>& write) {
    const pid_t child = fork();
    if (child == 0) _exit(write() ? 0 : 1);
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  const auto progid_names = [](REFCLSID expected) {
    CLSID clsid = GUID_NULL;
    return CLSIDFromProgID(u"Orvane.ov_c_Hash", &clsid) == S_OK && IsEqualCLSID(clsid, expected);
  };
  // Compares the result code and releases whatever was created, so no object outlives the check
  // and the helper can be called repeatedly.
  const auto creates = [](HRESULT expected) {
    IUnknown* object = nullptr;
    const HRESULT hr =
        CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (object) object->Release();
    return hr == expected;
  };
  for (int round = 0; round < 2; ++round) {  // the second round reads what the first kept
    EXPECT_TRUE(progid_names(CLSID_ov_c_Hash));
    EXPECT_TRUE(creates(S_OK));
  }
  // Points the name at another class from within this process. The old answer has been read twice
  // by now, so a lookup that trusted what it kept would still return the hash class.
  ASSERT_EQ(WriteValue("Orvane.ov_c_Hash\\CLSID", "", GuidText(CLSID_ov_c_Cipher)), ERROR_SUCCESS);
  EXPECT_TRUE(progid_names(CLSID_ov_c_Cipher));
  // This write happens in another process, so no call in this one announces it; the change has to
  // be noticed from the store itself.
  ASSERT_TRUE(in_other_process([] { return WriteValue("Orvane.ov_c_Hash\\CLSID", "", GuidText(CLSID_ov_c_Hash)) == ERROR_SUCCESS; }));
  EXPECT_TRUE(progid_names(CLSID_ov_c_Hash));
  const std::string server_key = "CLSID\\" + GuidText(CLSID_ov_c_Hash) + "\\InprocServer32";
  ASSERT_TRUE(in_other_process(
      [&] { return WriteValue(server_key, "", ovtest::TempDir() + "/moved-away.so") == ERROR_SUCCESS; }));
  // The module that creation used before has not gone anywhere, yet creation must fail: the path
  // now in the store counts, not the one used earlier.
  EXPECT_TRUE(creates(CO_E_DLLNOTFOUND));
  ASSERT_EQ(WriteValue(server_key, "", hash_server), ERROR_SUCCESS);
  EXPECT_TRUE(creates(S_OK));
  ASSERT_TRUE(in_other_process([] { return RegDeleteTreeA(HKEY_CLASSES_ROOT, "Orvane.ov_c_Hash") == ERROR_SUCCESS; }));
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Orvane.ov_c_Hash", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Registration, MovedModuleReplacesEveryPathAndStaleKeys) {
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  // Planted two levels deep below each class key, so removal has to take whole subtrees and not
  // just direct subkeys.
  for (const ClassCase& c : kClasses)
    ASSERT_EQ(WriteValue(ClassKey(c) + "\\Stale\\Deeper", "", "from an old version"), ERROR_SUCCESS);
  // Below a ProgID key, in contrast, a foreign subkey must survive a new registration.
  ASSERT_EQ(WriteValue(ProgId(kClasses[0]) + "\\Kept", "", "not ours"), ERROR_SUCCESS);

  // The space and the apostrophe test the shell quoting on the way to the tool and the script
  // quoting on the way into the store.
  const std::string quoted = CopyModule(store_.dir() / "it's moved");
  const std::string plain = CopyModule(store_.dir() / "plain");
  // The order matters for the end of the test: "plain" is registered last, so creation must load
  // that copy.
  for (const std::string& moved : {quoted, plain}) {
    SCOPED_TRACE(moved);
    int status = -1;
    const std::string out = Tool(ShellQuote(moved), &status);
    ASSERT_EQ(status, 0) << out;
    // The whole output is compared, so one success line and nothing else may be printed.
    EXPECT_EQ(out, "DllRegisterServer in " + moved + " succeeded.\n");
    ExpectRegisteredAt(moved);
    for (const ClassCase& c : kClasses) EXPECT_FALSE(KeyExists(ClassKey(c) + "\\Stale")) << c.coclass;
    EXPECT_EQ(ReadValue("TypeLib\\" + GuidText(LIBID_OrvaneLib) + "\\1.0\\0\\win64"), moved);
  }
  EXPECT_EQ(ReadValue(ProgId(kClasses[0]) + "\\Kept"), "not ours");

  // Creation now loads the moved module.
  IUnknown* object = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
      S_OK);
  EXPECT_TRUE(ovtest::IsLoaded(plain));
  // Release comes before the freeing, since a live object keeps its module loaded.
  object->Release();
  CoFreeUnusedLibraries();
}

TEST_F(Registration, UnregisterTwiceRemovesEverythingButClsid) {
  // A class of someone else. Unregistering has to remove the module's own keys and leave this one,
  // and with it the CLSID key that all classes share.
  ASSERT_EQ(WriteValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Neighbour"), ERROR_SUCCESS);
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  // The second round finds nothing left to remove and must still succeed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(module_.UnregisterServer(), S_OK);
    for (const ClassCase& c : kClasses) {
      EXPECT_FALSE(KeyExists(ProgId(c))) << c.coclass;
      EXPECT_FALSE(KeyExists(IndependentProgId(c))) << c.coclass;
      EXPECT_FALSE(KeyExists(ClassKey(c))) << c.coclass;
    }
    EXPECT_FALSE(KeyExists("TypeLib\\" + GuidText(LIBID_OrvaneLib)));
    EXPECT_TRUE(SubkeyNames("Interface").empty());
    EXPECT_EQ(SubkeyNames("CLSID"), std::vector<std::string>{"{99999999-0000-0000-0000-000000000000}"});
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(u"Orvane.ov_c_Hash", &clsid), CO_E_CLASSSTRING);
}

TEST_F(Registration, FailureIsReported) {
  // A store that cannot be opened fails the first class script.
  std::ofstream(store_.path(), std::ios::binary) << std::string(2048, 'x');
  // The failure reaches the caller as DISP_E_EXCEPTION, which is the 0x80020009 that the tool
  // prints below.
  EXPECT_EQ(module_.RegisterServer(), DISP_E_EXCEPTION);
  int status = -1;
  const std::string out = Tool(ShellQuote(OV_MODULE_PATH), &status);
  // Status 5 stands for an entry point that ran and failed, as opposed to 3 for a module that did
  // not load and 4 for a missing entry point.
  EXPECT_EQ(status, 5) << out;
  EXPECT_NE(out.find("DllRegisterServer in " + std::string(OV_MODULE_PATH) + " failed. Return code was: 0x80020009"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Exception occurred."), std::string::npos) << out;  // the system's text for the code
  EXPECT_NE(out.find(store_.path()), std::string::npos) << out;          // and the registry's details
  // Unregistering never fails.
  EXPECT_EQ(module_.UnregisterServer(), S_OK);
  EXPECT_EQ(Tool("-u " + ShellQuote(OV_MODULE_PATH), &status),
            "DllUnregisterServer in " + std::string(OV_MODULE_PATH) + " succeeded.\n");
  // The unusable file keeps its size: neither registering nor unregistering may replace it with a
  // new store.
  EXPECT_EQ(std::filesystem::file_size(store_.path()), 2048u);
}

// Two registration tools at once: both succeed and the store holds exactly
// what one registration writes.
TEST_F(Registration, ConcurrentRegistrationsAgree) {
  const std::string module = ShellQuote(OV_MODULE_PATH);
  const std::string tool = ShellQuote(OV_REGSVR_PATH);
  // Five registrations in a row, to make overlaps between the two loops likely. The subshell ends
  // with 1 at the first failure.
  const std::string loop = "(for i in 1 2 3 4 5; do " + tool + " -s " + module + " || exit 1; done)";
  int status = -1;
  // Each loop runs in the background and is waited for by its process id. The second wait counts
  // only if the first loop succeeded, so status 0 means that both did.
  RunCommand(loop + " & a=$!; " + loop + " & b=$!; wait $a && wait $b", &status);
  EXPECT_EQ(status, 0);

  const std::string dump_script = ovtest::TempDir() + "/dump.py";
  // Prints every key as a full path and every value as path, name and data, all sorted. Row ids
  // depend on the order of insertion, so they serve only to follow parents up to the root, id 1,
  // and are not printed.
  std::ofstream(dump_script) << "import sqlite3, sys\n"
                                "c = sqlite3.connect(sys.argv[1])\n"
                                "keys = {i: (p, n) for i, p, n in c.execute('select id, parent, name from key')}\n"
                                "def path(i):\n"
                                "    parts = []\n"
                                "    while i != 1:\n"
                                "        i, name = keys[i]\n"
                                "        parts.append(name)\n"
                                "    return '\\\\'.join(reversed(parts))\n"
                                "rows = [path(i) for i in keys if i != 1]\n"
                                "rows += ['%s|%s|%s' % (path(k), n, d) for k, n, d in c.execute("
                                "'select key, name, data from value')]\n"
                                "print('\\n'.join(sorted(rows)))\n";
  const std::string concurrent =
      RunCommand(std::string(OV_PYTHON) + " " + dump_script + " " + ShellQuote(store_.path()));
  // From here on the process registers into a second, empty store; the dump of the first one has
  // already been taken.
  ScopedStore single("registration-single");
  ASSERT_EQ(module_.RegisterServer(), S_OK);
  const std::string once = RunCommand(std::string(OV_PYTHON) + " " + dump_script + " " + ShellQuote(single.path()));
  // Two empty dumps would be equal too, so this makes sure that there was something to compare.
  EXPECT_GT(once.size(), 1000u);
  EXPECT_EQ(concurrent, once);
}

// A module copy that only creation by name has loaded goes away once
// nothing of it is alive, and not before.
TEST_F(Registration, FreeUnusedLibrariesUnloadsIdleModules) {
  const std::string copy = CopyModule(store_.dir() / "unload");
  int status = -1;
  // The tool registers the copy in its own process, so this process knows its path from the store
  // but has not loaded it, as the check below confirms.
  const std::string out = Tool("-s " + ShellQuote(copy), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "");
  ASSERT_FALSE(ovtest::IsLoaded(copy));

  IUnknown* object = nullptr;
  ASSERT_EQ(
      CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
      S_OK);
  ASSERT_TRUE(ovtest::IsLoaded(copy));
  // An object is still alive, so this call must leave the module in place; the same call after
  // Release must unload it.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ovtest::IsLoaded(copy)) << "unloaded while an object lives";
  object->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ovtest::IsLoaded(copy)) << "still loaded with no object alive";

  // A locked server stays too.
  IClassFactory* factory = nullptr;
  // The module was just unloaded, so asking for a class object has to load the copy again.
  ASSERT_EQ(CoGetClassObject(CLSID_ov_c_Stream, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  ASSERT_TRUE(ovtest::IsLoaded(copy));
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ovtest::IsLoaded(copy)) << "unloaded while locked";
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ovtest::IsLoaded(copy));
}

// Creation on several threads while another keeps freeing unused
// libraries: every creation works, whether it finds the module loaded or
// loads it again.
TEST_F(Registration, CreationAndFreeingRaceSafely) {
  const std::string copy = CopyModule(store_.dir() / "race");
  int status = -1;
  ASSERT_EQ(Tool("-s " + ShellQuote(copy), &status), "");
  ASSERT_EQ(status, 0);
  // Counts the creating threads still at work; the freeing thread runs until it reaches 0.
  std::atomic<int> creators{3};
  std::atomic<int> failures{0};
  // Each thread makes 150 objects and releases each at once, so the module is often idle between
  // two creations. A failure is counted and the loop goes on, so the thread still reaches the
  // decrement at its end.
  auto create = [&] {
    for (int i = 0; i < 150; ++i) {
      IUnknown* object = nullptr;
      if (CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                           reinterpret_cast<void**>(&object)) != S_OK) {
        ++failures;
        continue;
      }
      object->Release();
      // Pauses let the freer find the module idle now and then.
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Must come after the loop on every path, or the freeing thread would never end and its join
    // would hang.
    --creators;
  };
  std::thread freer([&] {
    while (creators > 0) CoFreeUnusedLibraries();
  });
  std::thread a(create), b(create), c(create);
  a.join();
  b.join();
  c.join();
  freer.join();
  EXPECT_EQ(failures, 0);
  // The freeing thread may have made its last pass before the last release, so one more call is
  // needed before the module can be expected to be gone.
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ovtest::IsLoaded(copy));
}

TEST_F(Registration, ToolReportsOutcomesLikeRegsvr32) {
  const std::string module = ShellQuote(OV_MODULE_PATH);
  struct {
    std::string args;
    int status;
    // An empty string demands no output at all, since searching for it would succeed in any text.
    // With -s that holds for failures too, where only the exit status tells what happened.
    std::string expected;  // a part of the output
  } cases[] = {
      {module, 0, "DllRegisterServer in " + std::string(OV_MODULE_PATH) + " succeeded.\n"},
      {"-u " + module, 0, "DllUnregisterServer in " + std::string(OV_MODULE_PATH) + " succeeded.\n"},
      {"-u -s " + module, 0, ""},
      {"", 1, "Usage: orvane-regsvr"},
      {"-x " + module, 1, "unknown option -x"},
      {module + " " + module, 1, "Usage"},
      {ShellQuote(ovtest::TempDir() + "/no-such-module.so"), 3, "failed to load"},
      {ShellQuote(OV_TLB_PATH), 3, "failed to load"},
      {ShellQuote(OV_RUNTIME_PATH), 4, "entry point DllRegisterServer was not found"},
      {"-s " + ShellQuote(OV_RUNTIME_PATH), 4, ""},
  };
  // The rows run in order against one store: the first registers the module and the next two
  // unregister it.
  for (const auto& c : cases) {
    int status = -1;
    const std::string out = Tool(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    if (c.expected.empty())
      EXPECT_EQ(out, "") << c.args;
    else
      EXPECT_NE(out.find(c.expected), std::string::npos) << c.args << "\n" << out;
  }
  EXPECT_FALSE(KeyExists(ProgId(kClasses[0])));  // the -u runs came last

  // A relative path is registered as the full path.
  int status = -1;
  const std::filesystem::path dir = std::filesystem::path(OV_MODULE_PATH).parent_path();
  // The tool is started in the module's directory with "./" and the file name. The stored path
  // must be absolute, since a later creation may run in a different working directory.
  const std::string out = RunCommand("cd " + ShellQuote(dir.string()) + " && " + ShellQuote(OV_REGSVR_PATH) + " ./" +
                                         std::filesystem::path(OV_MODULE_PATH).filename().string() + " 2>&1",
                                     &status);
  ASSERT_EQ(status, 0) << out;
  ExpectRegisteredAt(OV_MODULE_PATH);
}

}  // namespace
