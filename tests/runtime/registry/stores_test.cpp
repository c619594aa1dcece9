// The user's and the machine's registry stores: which one look-ups, writes
// and unregistration use, ORVANE_REGISTRY overriding both, and a user who
// may read the machine's store but not write it. Every store lives under a
// temporary root; the machine's is moved there with ORVANE_MACHINE_REGISTRY.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "OrvaneLib.h"
#include "child.h"
#include "registry_test_util.h"

namespace {

namespace fs = std::filesystem;
using ovtest::GuidText;
using ovtest::KeyExists;
using ovtest::ReadValue;
using ovtest::RunCommand;
using ovtest::ShellQuote;

// The registration test checks these classes one by one; a class the module registers but that is
// absent here goes unchecked by its loops.
const CLSID* const kClasses[] = {
    &CLSID_ov_c_Library,     &CLSID_ov_c_Hash,  &CLSID_ov_c_Cipher, &CLSID_ov_c_IncrementalCipher,
    &CLSID_ov_c_IncrementalHash, &CLSID_ov_c_PRNGenerator, &CLSID_ov_c_DHKey, &CLSID_ov_c_Stream,
    &CLSID_ov_c_DSAKey,      &CLSID_ov_c_RSAKey, &CLSID_ov_c_Certificate};

// The default value of this key is the path of the registered module, so comparing it with a known
// path tells which registration answered.
std::string ServerKey(const CLSID& clsid) { return "CLSID\\" + GuidText(clsid) + "\\InprocServer32"; }

// A null value stands for a variable that was absent, which is not the same as one set to an empty
// string.
void SetOrUnset(const char* name, const std::string* value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Each test gets its own directory and environment. The variables are process-wide and inherited
// by child processes, so the runtime in this process and the orvane-regsvr started by Regsvr see
// the same stores.
class RegistryStores : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reachable for the unprivileged reader below.
    chmod(ovtest::TempDir().c_str(), 0755);
    root_ = fs::path(ovtest::TempDir()) /
            ("stores-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(root_);
    // Unlike directory creation, chmod ignores the umask, so the mode is exactly 0755 and another
    // user can pass through to the stores.
    chmod(root_.c_str(), 0755);
    // Only the paths are worked out here. Neither store nor its directory is created, because
    // tests check that look-ups, or a registration in the other store, leave them absent.
    user_store_ = (root_ / "user-data" / "orvane" / "registry.sqlite").string();
    machine_dir_ = root_ / "machine" / "orvane";
    machine_store_ = (machine_dir_ / "registry.sqlite").string();
    for (const char* name : {"ORVANE_REGISTRY", "ORVANE_MACHINE_REGISTRY", "XDG_DATA_HOME"}) {
      const char* value = getenv(name);
      // The value is copied because the pointer from getenv may not survive the setenv and
      // unsetenv calls below.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    // A value inherited from the caller's environment would replace both stores and defeat the two
    // settings that follow.
    unsetenv("ORVANE_REGISTRY");
    setenv("XDG_DATA_HOME", (root_ / "user-data").c_str(), 1);
    setenv("ORVANE_MACHINE_REGISTRY", machine_store_.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) SetOrUnset(name, value ? &*value : nullptr);
  }

  // orvane-regsvr with the given arguments; its exit status.
  int Regsvr(const std::string& args) {
    // The arguments go through a shell, so callers must quote paths with ShellQuote. Starting at
    // -1 keeps a status that was never filled in from passing for success.
    int status = -1;
    const std::string out = RunCommand(std::string(OV_REGSVR_PATH) + " " + args + " 2>&1", &status);
    last_output_ = out;
    return status;
  }

  // The copy offers the same classes under another path, so a test can register both and see from
  // the stored path which one a look-up found. The file name stays the same; only the directory
  // differs.
  std::string CopyModule(const std::string& name) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    const fs::path target = dir / fs::path(OV_MODULE_PATH).filename();
    fs::copy_file(OV_MODULE_PATH, target, fs::copy_options::overwrite_existing);
    return target.string();
  }

  // Whether one store file, read alone, holds the class.
  bool StoreHolds(const std::string& store, const CLSID& clsid) {
    // With the override set, the other store cannot answer in this one's place. The variable is
    // unset afterwards, not restored, so a test that sets ORVANE_REGISTRY itself must not call
    // this in between.
    setenv("ORVANE_REGISTRY", store.c_str(), 1);
    const bool found = KeyExists("CLSID\\" + GuidText(clsid));
    unsetenv("ORVANE_REGISTRY");
    return found;
  }

  // Runs body in a child process that cannot write the machine's store (nor
  // read it unless readable): as nobody when the test runs as root, else
  // after the store and its directory were made read-only (or unreadable).
  // Returns body's complaint, "" when none.
  std::string AsReader(bool readable, const std::function<std::string()>& body) {
    // World-writable, so that nobody can create a store in it. It outlives the call: a key written
    // by one reader is there for the next reader of the same test.
    const fs::path reader_data = root_ / "reader-data";
    fs::create_directories(reader_data);
    chmod(reader_data.c_str(), 0777);
    // Permission bits do not stop root, so there the child changes user, and 0600 is enough to
    // shut it out. Otherwise the reader is the store's owner, whose own write bits must go; the
    // directory loses them too, so that no file can be created beside the store.
    if (geteuid() == 0) {
      chmod(machine_store_.c_str(), readable ? 0644 : 0600);
    } else {
      chmod(machine_store_.c_str(), readable ? 0444 : 0);
      chmod(machine_dir_.c_str(), 0555);
    }
    // The change of user and the new XDG_DATA_HOME stay in the child. Both come before body, which
    // must not touch a store with the parent's rights or data directory.
    const ovtest::ChildRun run = ovtest::InChild([&]() -> std::string {
      if (geteuid() == 0 && !ovtest::BecomeNobody()) return "cannot become nobody";
      setenv("XDG_DATA_HOME", reader_data.c_str(), 1);
      return body();
    });
    std::string complaint = run.output;
    // A child that dies before writing anything would otherwise return "", which callers take for
    // success.
    if (!run.clean) complaint += " (the reader did not end cleanly)";
    // Without root the parent is bound by the same modes, and it still has to read the store to
    // compare its bytes.
    chmod(machine_dir_.c_str(), 0755);
    chmod(machine_store_.c_str(), 0644);
    return complaint;
  }

  fs::path root_;
  std::string user_store_;
  fs::path machine_dir_;
  std::string machine_store_;
  // Output of the latest Regsvr call, stderr included, for the messages of failed assertions.
  std::string last_output_;
  // The names are string literals, so bare pointers stay valid; nullopt marks a variable that was
  // not set.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(RegistryStores, UserRegistrationOverridesTheMachinesAndEachUnregistersOnlyItsOwn) {
  const std::string machine_module = OV_MODULE_PATH;
  const std::string user_module = CopyModule("user-copy");
  // The machine's store and its directory are readable by everybody,
  // whatever the registering process's umask.
  ASSERT_EQ(RunCommand("umask 077; " + ShellQuote(OV_REGSVR_PATH) + " --machine " + ShellQuote(machine_module) +
                       " >/dev/null; echo $?"),
            "0\n");
  struct stat st;
  ASSERT_EQ(stat(machine_store_.c_str(), &st), 0);
  // Under umask 077 a file asked for as 0666 ends up 0600 and a directory asked for as 0777 ends
  // up 0700, so these modes can only come from being set explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(machine_dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(user_store_)) << "registering the machine's store wrote the user's";
  for (const CLSID* clsid : kClasses) EXPECT_EQ(ReadValue(ServerKey(*clsid)), machine_module);

  ASSERT_EQ(Regsvr("--user " + ShellQuote(user_module)), 0) << last_output_;
  for (const CLSID* clsid : kClasses) {
    EXPECT_EQ(ReadValue(ServerKey(*clsid)), user_module) << "the user's registration comes first";
    // The merged view now shows only the user's path, so the machine's entries have to be looked
    // for in their own file.
    EXPECT_TRUE(StoreHolds(machine_store_, *clsid));
  }
  CLSID found;
  ASSERT_EQ(CLSIDFromProgID(u"Orvane.ov_c_Hash", &found), S_OK);
  EXPECT_TRUE(IsEqualGUID(found, CLSID_ov_c_Hash));

  ASSERT_EQ(Regsvr("-u --user " + ShellQuote(user_module)), 0) << last_output_;
  for (const CLSID* clsid : kClasses) {
    EXPECT_FALSE(StoreHolds(user_store_, *clsid));
    // With the user's entry gone, the same look-up falls through to the machine's store.
    EXPECT_EQ(ReadValue(ServerKey(*clsid)), machine_module) << "the machine's registration is left";
  }
  // A user's unregistration of the module the machine registered leaves
  // the machine's entries too.
  ASSERT_EQ(Regsvr("-u --user " + ShellQuote(machine_module)), 0) << last_output_;
  // The user's store had no class entries left by then, so this also shows that unregistering what
  // is not there still exits with 0.
  EXPECT_EQ(ReadValue(ServerKey(CLSID_ov_c_Hash)), machine_module);

  ASSERT_EQ(Regsvr("-u --machine " + ShellQuote(machine_module)), 0) << last_output_;
  for (const CLSID* clsid : kClasses) EXPECT_FALSE(StoreHolds(machine_store_, *clsid));
  EXPECT_EQ(CLSIDFromProgID(u"Orvane.ov_c_Hash", &found), CO_E_CLASSSTRING);
}

TEST_F(RegistryStores, OrvaneRegistryIsTheOnlyStore) {
  const std::string user_module = CopyModule("user-copy");
  ASSERT_EQ(Regsvr("--machine " + ShellQuote(OV_MODULE_PATH)), 0) << last_output_;
  ASSERT_EQ(Regsvr("--user " + ShellQuote(user_module)), 0) << last_output_;
  // Whole files are compared at the end, so a write that changes any byte shows, not just a
  // changed class entry.
  const std::string machine_bytes = ovtest::ReadText(machine_store_);
  const std::string user_bytes = ovtest::ReadText(user_store_);

  const std::string only = (root_ / "only.sqlite").string();
  setenv("ORVANE_REGISTRY", only.c_str(), 1);
  EXPECT_FALSE(KeyExists("CLSID\\" + GuidText(CLSID_ov_c_Hash))) << "neither default store is read";
  // The empty option stands for the tool's own choice of store; all three must end up in the
  // overriding file.
  for (const char* option : {"--machine", "--user", ""}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Regsvr(std::string(option) + " " + ShellQuote(OV_MODULE_PATH)), 0) << last_output_;
    EXPECT_EQ(ReadValue(ServerKey(CLSID_ov_c_Hash)), std::string(OV_MODULE_PATH));
    ASSERT_EQ(Regsvr(std::string(option) + " -u " + ShellQuote(OV_MODULE_PATH)), 0) << last_output_;
    EXPECT_FALSE(KeyExists("CLSID\\" + GuidText(CLSID_ov_c_Hash)));
  }
  // Selecting a store still succeeds under the override, but it does not change the path that is
  // used.
  ASSERT_EQ(OvRegSelectStore(OV_REG_STORE_MACHINE, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::string(OvRegStorePath()), only);
  // The selection belongs to the thread and TearDown does not reset it, so it is put back for the
  // tests that follow.
  OvRegSelectStore(OV_REG_STORE_USER, nullptr);
  EXPECT_EQ(ovtest::ReadText(machine_store_), machine_bytes);
  EXPECT_EQ(ovtest::ReadText(user_store_), user_bytes);
  unsetenv("ORVANE_REGISTRY");
  EXPECT_EQ(ReadValue(ServerKey(CLSID_ov_c_Hash)), user_module);
}

TEST_F(RegistryStores, SelectionOfTheWriteStore) {
  DWORD previous = 0;
  ASSERT_EQ(OvRegSelectStore(OV_REG_STORE_MACHINE, &previous), ERROR_SUCCESS);
  // This holds only if earlier tests on this thread left the user's store selected, which is why
  // they reset it.
  EXPECT_EQ(previous, static_cast<DWORD>(OV_REG_STORE_USER)) << "a thread writes the user's store unless told";
  EXPECT_EQ(std::string(OvRegStorePath()), machine_store_);
  // 7 names no store. The next call still reports the machine's store as previous, so the refused
  // call left the selection alone.
  EXPECT_EQ(OvRegSelectStore(7, &previous), ERROR_INVALID_PARAMETER);
  ASSERT_EQ(OvRegSelectStore(OV_REG_STORE_DEFAULT, &previous), ERROR_SUCCESS);
  EXPECT_EQ(previous, static_cast<DWORD>(OV_REG_STORE_MACHINE));
  // The default depends on the effective user: the machine's store for root, the user's for anyone
  // else.
  EXPECT_EQ(std::string(OvRegStorePath()), geteuid() == 0 ? machine_store_ : user_store_);
  OvRegSelectStore(OV_REG_STORE_USER, nullptr);
  // Look-ups create no store and find nothing in missing ones.
  EXPECT_FALSE(KeyExists("CLSID"));
  EXPECT_FALSE(fs::exists(user_store_));
  EXPECT_FALSE(fs::exists(machine_store_));
  // The tool without an option writes the store of the rule above.
  ASSERT_EQ(Regsvr(ShellQuote(OV_MODULE_PATH)), 0) << last_output_;
  // The tool is a separate process, so the user's store selected on this thread has no bearing on
  // it.
  EXPECT_EQ(StoreHolds(machine_store_, CLSID_ov_c_Hash), geteuid() == 0);
  EXPECT_EQ(StoreHolds(user_store_, CLSID_ov_c_Hash), geteuid() != 0);
}

// The selection is the thread's: two threads write their own stores at
// once, one through registration scripts, while reading the merged view.
TEST_F(RegistryStores, EachThreadWritesTheStoreItSelected) {
  auto machine_writer = [] {
    // Selected inside the thread, since a choice made on the main thread would not carry over.
    OvRegSelectStore(OV_REG_STORE_MACHINE, nullptr);
    for (int i = 0; i < 50; ++i) {
      // ForceRemove deletes M before making it again, so each round replaces the last and K49 is
      // the one left.
      const std::string script = "HKCR { ForceRemove M { K" + std::to_string(i) + " = s 'machine' } }";
      // A failure just ends the loop; K49 is then missing, and the check after the joins reports
      // it.
      if (OvRegistryApplyScript(script.c_str(), nullptr, 0, TRUE) != S_OK) return;
      KeyExists("U");
    }
  };
  // Makes no selection, relying on a new thread starting with the user's store.
  auto user_writer = [] {
    for (int i = 0; i < 50; ++i) {
      if (ovtest::WriteValue("U\\K" + std::to_string(i), "", "user") != ERROR_SUCCESS) return;
      KeyExists("M");
    }
  };
  std::thread a(machine_writer), b(user_writer);
  // Both threads must have ended before the environment is changed below, because setenv is not
  // safe while other threads read it.
  a.join();
  b.join();
  EXPECT_EQ(ReadValue("M\\K49"), "machine");
  EXPECT_EQ(ReadValue("U\\K49"), "user");
  for (const auto& [store, mine, other] : {std::tuple{machine_store_, "M", "U"}, std::tuple{user_store_, "U", "M"}}) {
    setenv("ORVANE_REGISTRY", store.c_str(), 1);
    EXPECT_TRUE(KeyExists(mine)) << store;
    EXPECT_FALSE(KeyExists(other)) << store;
  }
  unsetenv("ORVANE_REGISTRY");
}

std::string Sha1OfUtf16(const std::u16string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The digest covers the UTF-16 code units as they lie in memory, two bytes each: u"abc" is 6
  // bytes. SHA-1 gives 20 bytes, hence 40 upper-case hex digits, high half first.
  EVP_Digest(text.data(), text.size() * 2, digest, &size, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

TEST_F(RegistryStores, AReaderWithoutWriteAccessUsesTheMachineStore) {
  ASSERT_EQ(Regsvr("--machine " + ShellQuote(OV_MODULE_PATH)), 0) << last_output_;
  const std::string machine_bytes = ovtest::ReadText(machine_store_);
  const std::string reader_store = (root_ / "reader-data" / "orvane" / "registry.sqlite").string();
  const std::string expected_hash = Sha1OfUtf16(u"abc");

  // The body runs in the child, where a failed EXPECT would not count in the parent, so it reports
  // problems as text and "" means success.
  EXPECT_EQ(AsReader(true, [&]() -> std::string {
              IDispatch* dispatch = nullptr;
              // The reader's own store has no classes yet, so creation can only succeed through
              // the machine's registration.
              HRESULT hr = CoCreateInstance(CLSID_ov_c_Hash, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                            reinterpret_cast<void**>(&dispatch));
              if (FAILED(hr)) return "creation from the machine's store failed: " + std::to_string(hr);
              std::string hash;
              {
                ovtest::Object hasher(dispatch);
                hash = hasher.Call("HashString", {ovtest::Var::I4(1), ovtest::Var::Str(u"abc")}).value.str();
              }
              if (hash != expected_hash) return "HashString gave " + hash;
              OvRegSelectStore(OV_REG_STORE_MACHINE, nullptr);
              HKEY key = nullptr;
              LONG err =
                  RegCreateKeyExA(HKEY_CLASSES_ROOT, "Intruder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
              // The write must be refused outright, not diverted into the reader's own store.
              if (err != ERROR_ACCESS_DENIED) return "writing the machine's store gave " + std::to_string(err);
              // This key is visible to the reader through the merged view, yet being readable must
              // not make it deletable.
              err = RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + GuidText(CLSID_ov_c_Hash)).c_str());
              if (err != ERROR_ACCESS_DENIED) return "deleting from the machine's store gave " + std::to_string(err);
              // The reader's own store takes the reader's writes.
              OvRegSelectStore(OV_REG_STORE_DEFAULT, nullptr);
              if (OvRegStorePath() != reader_store) return std::string("default store ") + OvRegStorePath();
              err = RegCreateKeyExA(HKEY_CLASSES_ROOT, "Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
              if (err != ERROR_SUCCESS) return "writing the reader's store gave " + std::to_string(err);
              RegCloseKey(key);
              return KeyExists("Mine") ? "" : "the reader's key is not found";
            }),
            "");
  // Neither the refused key creation nor the refused deletion may have left a trace in the file.
  EXPECT_EQ(ovtest::ReadText(machine_store_), machine_bytes);
  EXPECT_TRUE(fs::exists(reader_store));

  // A machine store the reader cannot even read holds nothing for it: no
  // error, and its own store still answers.
  EXPECT_EQ(AsReader(false, [&]() -> std::string {
              CLSID clsid;
              const HRESULT hr = CLSIDFromProgID(u"Orvane.ov_c_Hash", &clsid);
              // The same answer as for a class that was never registered.
              if (hr != CO_E_CLASSSTRING) return "look-up in an unreadable store gave " + std::to_string(hr);
              // "Mine" was written by the first reader and is still in reader-data.
              return KeyExists("Mine") ? "" : "the reader's key is not found";
            }),
            "");
}

}  // namespace
