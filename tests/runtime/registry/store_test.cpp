// The registry store: keys, values, case rules, handles, the store file and
// its failures, and two processes writing at once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "child.h"
#include "registry_test_util.h"

namespace {

using ovtest::KeyExists;
using ovtest::ReadValue;
using ovtest::ScopedStore;
using ovtest::SubkeyNames;
using ovtest::WriteValue;

// Reads the file directly, past the runtime. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the old content. The stream closes on return, so the bytes are in the file before the
// caller's next registry call.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens or creates a key that the caller has to close. A failure is recorded with EXPECT, which
// does not end the test, so the caller carries on with whatever handle came back.
HKEY Create(const char* path, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, access, nullptr, &key, disposition), ERROR_SUCCESS)
      << path << ": " << OvRegLastErrorText();
  return key;
}

TEST(RegistryStore, CreatesNestedKeysAndReportsDisposition) {
  ScopedStore store("nested");
  DWORD disposition = 0;
  // The missing parents A and A\B are created along the way. The disposition speaks of the last
  // key in the path.
  HKEY key = Create("A\\B\\C", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(key);
  key = Create("A\\B\\C", &disposition);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(key);
  EXPECT_TRUE(KeyExists("A"));
  EXPECT_TRUE(KeyExists("A\\B"));
  EXPECT_TRUE(KeyExists("A\\B\\C\\"));  // a trailing separator is ignored
  EXPECT_FALSE(KeyExists("A\\C"));

  // Starts as a non-null value, so the check below shows that a failed open clears the handle.
  HKEY missing = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "A\\Nope", 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
}

TEST(RegistryStore, RejectsBadPaths) {
  ScopedStore store("badpaths");
  HKEY key;
  // One character over the limit. The name of 255 characters further down is the longest one
  // accepted.
  const std::string long_name(256, 'x');
  for (const char* path : {"\\Leading", "A\\\\B", long_name.c_str()}) {
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER)
        << path;
  }
  const std::string longest(255, 'y');
  RegCloseKey(Create(longest.c_str()));
  EXPECT_TRUE(KeyExists(longest));
  // A number that no call returned as a handle has to be refused with an error, both as a parent
  // key and when closing.
  EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "A", 0, KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

TEST(RegistryStore, NamesIgnoreCaseAndKeepTheirSpelling) {
  ScopedStore store("case");
  RegCloseKey(Create("Orvane.Thing\\CurVer"));
  EXPECT_TRUE(KeyExists("ORVANE.THING\\curver"));
  DWORD disposition = 0;
  // Another spelling of both parts has to find the existing key. If it made a second one, the
  // subkey lists below would have two entries.
  RegCloseKey(Create("orvane.thing\\CURVER", &disposition));
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(SubkeyNames(""), std::vector<std::string>{"Orvane.Thing"});
  EXPECT_EQ(SubkeyNames("orvane.THING"), std::vector<std::string>{"CurVer"});

  ASSERT_EQ(WriteValue("Orvane.Thing", "ThreadingModel", "Apartment"), ERROR_SUCCESS);
  // Replaces the data of the value written just before, since value names ignore case too.
  ASSERT_EQ(WriteValue("ORVANE.THING", "threadingmodel", "Both"), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue("orvane.thing", "THREADINGMODEL"), "Both");
  HKEY key = Create("Orvane.Thing");
  WCHAR name[64];
  DWORD chars = 64;
  // Index 0 is enough: the two writes above made a single value.
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name, chars), u"ThreadingModel");  // the first spelling stays
  RegCloseKey(key);

  // Independently of the runtime: the file holds the names as written.
  int status = 0;
  // Reads the file with Python's own sqlite3 module, so a mistake that the runtime makes both when
  // writing and when reading would still show.
  const std::string out = ovtest::RunCommand(std::string(OV_PYTHON) +
                                                 " -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
                                                 " print(sorted(r[0] for r in c.execute('select name from key')))\" " +
                                                 ovtest::ShellQuote(store.path()),
                                             &status);
  EXPECT_EQ(status, 0);
  // The root has a row of its own in the table. ThreadingModel is missing from the list because it
  // names a value, not a key.
  EXPECT_EQ(out, "['CurVer', 'HKEY_CLASSES_ROOT', 'Orvane.Thing']\n");
}

TEST(RegistryStore, DefaultAndNamedValues) {
  ScopedStore store("values");
  HKEY key = Create("Values");
  EXPECT_EQ(ReadValue("Values"), std::nullopt);  // an unset default value does not exist
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  const char16_t text[] = u"d\u00e9faut \U0001F511";  // non-ASCII, with a surrogate pair
  // The size is in bytes and includes the terminator: 7 units up to the blank, 2 for the surrogate
  // pair and 1 for the zero make 10 units, or 20 bytes.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue("Values"),
            "d\xc3\xa9"
            "faut \xf0\x9f\x94\x91");  // the A form reads UTF-8
  // The empty name and a null name are the same default value.
  DWORD type = 0;
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof text);
  // One UTF-16 unit too short, 18 bytes instead of 20.
  std::vector<BYTE> small(size - 2);
  DWORD small_size = static_cast<DWORD>(small.size());
  EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, small.data(), &small_size), ERROR_MORE_DATA);
  // When the buffer is too small, the size comes back as the number of bytes needed, so a caller
  // can allocate and ask again.
  EXPECT_EQ(small_size, sizeof text);
  char16_t back[32] = {};
  DWORD back_size = sizeof back;
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(back), &back_size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(back), text);

  // Data without a terminator, and data cut at the first zero.
  const char raw[] = {'a', 'b', 'c'};
  // Only the three letters are passed. ReadValue drops the last byte of what it gets, so reading
  // "abc" in full shows that the query supplies a terminator.
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), sizeof raw), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue("Values", "Raw"), "abc");
  const char cut[] = "ab\0cd";
  // Passes 6 bytes with a zero in the middle; the value ends at that zero.
  ASSERT_EQ(RegSetValueExA(key, "Cut", 0, REG_SZ, reinterpret_cast<const BYTE*>(cut), sizeof cut), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue("Values", "Cut"), "ab");
  // Null data of length 0 makes an existing, empty value, which is not the same as a missing one.
  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_SZ, nullptr, 0), ERROR_SUCCESS);
  EXPECT_EQ(ReadValue("Values", "Empty"), "");
  EXPECT_EQ(RegSetValueExA(key, "Dword", 0, 4 /* REG_DWORD */, reinterpret_cast<const BYTE*>(raw), 4),
            ERROR_INVALID_PARAMETER);

  // The 9 makes sure that the 0 expected for the subkeys was written by the call.
  DWORD subkeys = 9, values = 0, max_name = 0, max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, &max_name, &max_data,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  // The default value, Raw, Cut and Empty. The refused Dword left nothing behind.
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(max_name, 5u);  // "Empty"
  // Counted in bytes of the wide form, here the 20 bytes of the default value.
  EXPECT_EQ(max_data, sizeof text);

  // The lower-case name deletes "Raw", so the second call finds nothing.
  EXPECT_EQ(RegDeleteValueA(key, "raw"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "Raw"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadValue("Values", "Raw"), std::nullopt);
  RegCloseKey(key);
}

TEST(RegistryStore, EnumeratesInNameOrder) {
  ScopedStore store("enum");
  // Created in an order other than the expected one, so the result cannot simply be the order of
  // creation.
  for (const char* name : {"Enum\\beta", "Enum\\Alpha", "Enum\\gamma"}) RegCloseKey(Create(name));
  EXPECT_EQ(SubkeyNames("Enum"), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  HKEY key = Create("Enum");
  char name[4];
  DWORD chars = sizeof name;
  // "Alpha" needs 6 characters with its terminator and the buffer has 4.
  EXPECT_EQ(RegEnumKeyExA(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  char big[16];
  chars = sizeof big;
  // One past the last of the three subkeys. This is the code that ends a loop such as the one in
  // SubkeyNames.
  EXPECT_EQ(RegEnumKeyExA(key, 3, big, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

TEST(RegistryStore, DeleteKeyNeedsAnEmptyKeyDeleteTreeTakesAll) {
  ScopedStore store("delete");
  RegCloseKey(Create("Tree\\Child\\Grandchild"));
  ASSERT_EQ(WriteValue("Tree", "", "top"), ERROR_SUCCESS);
  ASSERT_EQ(WriteValue("Tree\\Child", "Named", "x"), ERROR_SUCCESS);
  RegCloseKey(Create("Other"));

  // Tree still has a subkey, so the plain delete is refused and leaves everything below it in
  // place.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree"), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(KeyExists("Tree\\Child\\Grandchild"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "TREE\\child\\GRANDCHILD"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists("Tree\\Child\\Grandchild"));
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Child\\Grandchild"), ERROR_FILE_NOT_FOUND);

  // Without a subkey name, the tree below the key goes and the key stays.
  HKEY tree = Create("Tree");
  // Gives Child a subkey again, so the tree delete has more than one level to remove.
  RegCloseKey(Create("Tree\\Child\\Again"));
  EXPECT_EQ(RegDeleteTreeA(tree, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(KeyExists("Tree"));
  EXPECT_TRUE(SubkeyNames("Tree").empty());
  // The values of the key itself go as well: "top" was its default value.
  EXPECT_EQ(ReadValue("Tree"), std::nullopt);
  RegCloseKey(tree);

  RegCloseKey(Create("Tree\\Child\\Again"));
  // With a name given, the named key is deleted together with its contents, unlike the call with a
  // null name above.
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree"), ERROR_SUCCESS);
  EXPECT_FALSE(KeyExists("Tree"));
  EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Tree"), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(KeyExists("Other"));
  EXPECT_EQ(SubkeyNames(""), std::vector<std::string>{"Other"});

  // A new key of the same name is a new key: the old handle does not reach it.
  HKEY old = Create("Reborn");
  // Deletes the key while a handle to it is still open.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Reborn"), ERROR_SUCCESS);
  RegCloseKey(Create("Reborn"));
  // A handle stands for the key it was opened on, not for its path. Otherwise this write would
  // land in the new key of the same name.
  EXPECT_EQ(RegSetValueExA(old, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
  // A handle to a deleted key is still a valid handle and has to be closed like the others.
  EXPECT_EQ(RegCloseKey(old), ERROR_SUCCESS);
}

TEST(RegistryStore, HandlesAllowOnlyWhatTheyWereOpenedFor) {
  ScopedStore store("access");
  RegCloseKey(Create("Access"));
  HKEY reader;
  // KEY_READ gives no right to write. The three calls below try to set a value, delete one and
  // create a subkey.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Access", 0, KEY_READ, &reader), ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(reader, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, ""), ERROR_ACCESS_DENIED);
  HKEY sub;
  // The rights of the parent handle decide; asking for full access to the new key does not help.
  EXPECT_EQ(RegCreateKeyExA(reader, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  RegCloseKey(reader);
}

TEST(RegistryStore, TheStoreFileFollowsTheEnvironment) {
  ScopedStore first("env1");
  RegCloseKey(Create("OnlyInFirst"));
  // Opened while the first store is current and kept open across the switch to the second one.
  HKEY handle = Create("OnlyInFirst");
  {
    ScopedStore second("env2");
    EXPECT_FALSE(KeyExists("OnlyInFirst"));
    // A handle of the other store does not reach into this one.
    EXPECT_EQ(RegSetValueExA(handle, "", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_KEY_DELETED);
    EXPECT_EQ(std::string(OvRegStorePath()), second.path());
  }
  // The end of the inner scope has put the first path back, and its content is found again.
  EXPECT_TRUE(KeyExists("OnlyInFirst"));
  RegCloseKey(handle);
}

TEST(RegistryStore, DefaultLocationIsPerUser) {
  // Also supplies the folder that the home and data directories of the cases lie in, so the user's
  // real ones are not touched.
  ScopedStore scope("defaultpath");  // restores ORVANE_REGISTRY afterwards
  const std::string root = scope.dir().string();
  const std::string old_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  const std::string old_home = getenv("HOME") ? getenv("HOME") : "";
  // The default location is used only without this variable.
  unsetenv("ORVANE_REGISTRY");

  struct Case {
    const char* xdg;  // null: unset
    std::string expected_dir;
  } cases[] = {
      {"XDG", root + "/xdg/orvane"},
      {nullptr, root + "/home/.local/share/orvane"},
      {"relative/dir", root + "/home/.local/share/orvane"},  // not absolute: ignored
  };
  for (const Case& c : cases) {
    // A value starting with X is a marker for the folder below root, whose path is not known when
    // the table is written. Other values are used as they stand, and the relative one stays
    // relative that way.
    const std::string xdg = c.xdg && c.xdg[0] == 'X' ? root + "/xdg" : (c.xdg ? c.xdg : "");
    if (c.xdg)
      setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    setenv("HOME", (root + "/home").c_str(), 1);
    EXPECT_EQ(std::string(OvRegStorePath()), c.expected_dir + "/registry.sqlite");
    // Creating a key has to make the folders that do not exist yet. The third case finds those of
    // the second already there.
    RegCloseKey(Create("Here"));
    struct stat st;
    ASSERT_EQ(stat(c.expected_dir.c_str(), &st), 0) << c.expected_dir;
    // Access for the owner alone. Under a umask of 022, a folder made with mode 0777 would come
    // out as 0755.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.expected_dir + "/registry.sqlite"));
  }
  // The variables belong to the whole process, so later tests would otherwise look below this
  // test's folder.
  if (old_xdg.empty())
    unsetenv("XDG_DATA_HOME");
  else
    setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
  setenv("HOME", old_home.c_str(), 1);
}

// A store file that is not a registry is reported and left as it is.
TEST(RegistryStore, DamagedFilesAreReportedAndLeftAlone) {
  ScopedStore good("damaged-source");
  RegCloseKey(Create("Some\\Keys"));
  // Two hundred values of 200 characters make about 40,000 bytes of data, enough to fill the range
  // that is overwritten below.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(WriteValue("Some\\Keys", ('V' + std::to_string(i)).c_str(), std::string(200, 'x')), ERROR_SUCCESS);
  std::string valid = FileBytes(good.path());
  // The torn copy changes bytes 4096 to 8191, so they have to exist.
  ASSERT_GT(valid.size(), 8192u);

  std::string garbage(4096, '\0');
  // The same bytes in each run: the first is 0, the second 7919 % 251 = 138. They do not begin
  // with the text that starts an SQLite file.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  std::string torn = valid;  // header intact, a page in the middle overwritten
  for (size_t i = 4096; i < 8192; ++i) torn[i] = static_cast<char>(0xA5);
  std::string foreign;
  {
    // Produces a valid SQLite file whose only table is not one of the registry's. It can be told
    // apart by its content but not by its header.
    ScopedStore scratch("foreign");
    int status = 0;
    ovtest::RunCommand(std::string(OV_PYTHON) +
                           " -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
                           " c.execute('create table t(x)'); c.commit()\" " +
                           ovtest::ShellQuote(scratch.path()),
                       &status);
    ASSERT_EQ(status, 0);
    foreign = FileBytes(scratch.path());
  }

  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {{"garbage", garbage}, {"torn page", torn}, {"another database", foreign}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedStore bad("damaged");
    // Written before the first registry call in this scope, so the runtime meets the damaged file
    // when it opens the store.
    WriteFileBytes(bad.path(), c.bytes);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Some", 0, KEY_READ, &key), ERROR_BADDB);
    // The message has to say which file is affected.
    EXPECT_NE(std::string(OvRegLastErrorText()).find(bad.path()), std::string::npos) << OvRegLastErrorText();
    // Creating a key must not turn the damaged file into a new, empty store.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_BADDB);
    // Compares the whole content, so even a small repair or a rewritten header would show.
    EXPECT_EQ(FileBytes(bad.path()), c.bytes);
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(bad.dir()), {}).size(), 1u)
        << "no journal or replacement file appears";
  }
}

TEST(RegistryStore, UnreachableFilesGiveErrors) {
  {
    ScopedStore missing_dir("nodir");
    // Points the variable at a path whose folders do not exist. The scope still restores the
    // earlier value when it ends.
    setenv("ORVANE_REGISTRY", (missing_dir.dir() / "no" / "such" / "dir.sqlite").c_str(), 1);
    HKEY key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "X", 0, KEY_READ, &key), ERROR_CANTOPEN);
    // The folders of a path named in the variable are not created, in contrast to those of the
    // default location.
    EXPECT_FALSE(std::filesystem::exists(missing_dir.dir() / "no"));
  }
  // File modes do not bind root: as root, this half runs as nobody.
  const std::string base = ovtest::UnprivilegedDir("modes");
  ovtest::AsUnprivileged([&] {
    {
      ScopedStore locked("unreadable", base);
      RegCloseKey(Create("X"));
      // Modes are checked when a file is opened, so this has no effect on a connection that is
      // already open. The next store has to replace that connection first.
      ASSERT_EQ(chmod(locked.path().c_str(), 0), 0);
      {
        ScopedStore elsewhere("elsewhere", base);  // closes the connection to the locked file
        // The scope itself only changes the variable. It is this call that makes the runtime move
        // on to the other file.
        RegCloseKey(Create("Y"));
      }
      HKEY key;
      EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "X", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
      chmod(locked.path().c_str(), 0600);
    }
    {
      ScopedStore readonly("readonly", base);
      RegCloseKey(Create("X"));
      // Leaves the owner the right to read but not to write.
      ASSERT_EQ(chmod(readonly.path().c_str(), 0400), 0);
      {
        ScopedStore elsewhere("elsewhere", base);
        RegCloseKey(Create("Y"));
      }
      EXPECT_TRUE(KeyExists("X"));  // reading still works
      // The same file that can be read refuses the write with an access error, not with the code
      // for a damaged or unreachable store.
      EXPECT_EQ(WriteValue("X", "", "v"), ERROR_ACCESS_DENIED);
      chmod(readonly.path().c_str(), 0600);
    }
  });
}

TEST(RegistryStore, ThreadsShareTheStore) {
  ScopedStore store("threads");
  // Each thread writes below a key of its own, T1 or T2. A failed write ends its loop early, which
  // shows up as missing subkeys in the checks after the join.
  auto work = [](int id) {
    for (int i = 0; i < 100; ++i) {
      const std::string path = 'T' + std::to_string(id) + "\\K" + std::to_string(i);
      if (WriteValue(path, "", std::to_string(i)) != ERROR_SUCCESS) return;
    }
  };
  // The store is chosen before the threads start and stays until both have been joined, so the
  // environment does not change under them.
  std::thread a(work, 1), b(work, 2);
  a.join();
  b.join();
  for (int id : {1, 2}) {
    // A count of 100 means that no write was lost to the other thread.
    EXPECT_EQ(SubkeyNames("T" + std::to_string(id)).size(), 100u);
    EXPECT_EQ(ReadValue("T" + std::to_string(id) + "\\K99"), "99");
  }
}

// Two processes write at once: each of their calls succeeds (waiting for
// the other as needed) and the store ends complete and intact.
TEST(RegistryStore, TwoProcessesWriteConsistently) {
  ScopedStore store("processes");
  RegCloseKey(Create("Shared"));  // the store exists before the writers start
  constexpr int kWriters = 2, kRounds = 150;
  // Each run removes Shared and builds it again with the writer's name in all four places, so a
  // mixture of two runs could be seen afterwards.
  const char script[] = "HKCR { ForceRemove Shared = s '%OWNER%' { A = s '%OWNER%' B = s '%OWNER%' C = s '%OWNER%' } }";
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    // The child inherits the environment and with it the path of the store, so both writers work
    // on the same file.
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Checks that fail in a child would not reach the parent's test result. The child counts its
      // failures and reports them through its exit status.
      int failures = 0;
      const std::string owner = "writer" + std::to_string(w);
      const OvRegistryReplacement repl[] = {{"OWNER", owner.c_str()}};
      for (int i = 0; i < kRounds; ++i) {
        // These keys belong to one writer alone and test that nothing gets lost, while the script
        // below makes both compete for Shared.
        if (WriteValue('P' + std::to_string(w) + "\\K" + std::to_string(i), "", owner) != ERROR_SUCCESS) ++failures;
        if (OvRegistryApplyScript(script, repl, 1, TRUE) != S_OK) ++failures;
      }
      // Leaves without running destructors or exit handlers, and keeps the child from going on
      // with the rest of the test.
      _exit(failures == 0 ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    // Both children have to be finished before the store is examined.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw failures";
  }
  // One subkey for each of the 150 rounds of each writer.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(SubkeyNames("P" + std::to_string(w)).size(), size_t{kRounds});
  // The last script applied wins as a whole.
  const auto owner = ReadValue("Shared");
  // Either writer may have come last, so the name is not fixed. It is only required that there is
  // one and that A, B and C carry the same.
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(SubkeyNames("Shared"), (std::vector<std::string>{"A", "B", "C"}));
  for (const char* sub : {"Shared\\A", "Shared\\B", "Shared\\C"}) EXPECT_EQ(ReadValue(sub), owner);
  int status = 0;
  // Lets SQLite check the structure of the file from a separate process; it answers with the
  // single row "ok" when it finds no damage.
  const std::string check = ovtest::RunCommand(std::string(OV_PYTHON) +
                                                   " -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]);"
                                                   " print(c.execute('pragma integrity_check').fetchone()[0])\" " +
                                                   ovtest::ShellQuote(store.path()),
                                               &status);
  EXPECT_EQ(check, "ok\n");
}

}  // namespace
