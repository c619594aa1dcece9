/*
 * Loads the module under test from OV_MODULE_PATH, runs a fixed workload against one of its
 * classes, and offers probes that read the process's thread count and memory map. RunClassWorkload
 * picks the workload by class name, creates the object through LoadedModule and passes it on with
 * a Checks, which turns each failed expectation into text in a mutex-guarded Failures list.
 * Workloads compare results with OpenSSL, with known input or with the inverse call, and carry on
 * after a failed check. Start, data and finish calls depend on their order, and objects must be
 * gone before the module is unloaded.
 */
#include "stress_support.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <stdlib.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fixed_keys.h"
#include "module/class_table.h"

using ovtest::CallResult;
using ovtest::Object;
using ovtest::Var;

namespace stress {

// --- Loader ----------------------------------------------------------------------

LoadedModule::LoadedModule() {
  // RTLD_NOW resolves the module's symbols at once, so an unresolved function fails here and not
  // in the middle of a workload. RTLD_LOCAL keeps its symbols from being used to resolve libraries
  // loaded later.
  handle_ = dlopen(OV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // The text is copied at once because a later dl call may replace it.
    error_ = dlerror();
    return;
  }
  get_class_object_ = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle_, "DllGetClassObject"));
  can_unload_now_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllCanUnloadNow"));
  // Both entry points are required. If one is missing the module is unloaded again, so a
  // half-usable module is never left behind; error_ keeps the reason.
  if (get_class_object_ == nullptr || can_unload_now_ == nullptr) {
    error_ = "entry points missing";
    Unload();
  }
}

// Gets the class factory, asks it for an IDispatch and returns an empty Object when either step
// fails. The module must be loaded at this point, because the call goes straight through the
// stored entry point.
Object LoadedModule::Create(REFCLSID clsid) const {
  IClassFactory* factory = nullptr;
  if (FAILED(get_class_object_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) return Object();
  IDispatch* dispatch = nullptr;
  const HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  // The factory is released whether or not the creation worked, since the new object doesn't need
  // it any more.
  factory->Release();
  return SUCCEEDED(hr) ? Object(dispatch) : Object();
}

// Returns the result of dlclose, or 0 when nothing is loaded, so a repeated call does nothing. The
// entry points are cleared along with the handle because they point into code that may no longer
// be mapped.
int LoadedModule::Unload() {
  if (handle_ == nullptr) return 0;
  const int rc = dlclose(handle_);
  handle_ = nullptr;
  get_class_object_ = nullptr;
  can_unload_now_ = nullptr;
  return rc;
}

// --- Process probes -------------------------------------------------------------

int ThreadCount() {
  // ThreadSanitizer starts a helper thread with the process's first thread;
  // start one here so that helper is already counted in every baseline.
  static const bool warmed = [] {
    // The join makes sure this short-lived thread has finished before the first count is taken.
    // The static initializer runs it once per process, even when several threads call in together.
    std::thread([] {}).join();
    return true;
  }();
  (void)warmed;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  return -1;
}

// Polls about once a millisecond until the count matches or time runs out, and returns the last
// count seen. A timeout isn't reported separately, so the caller has to compare the result with
// what it expected. With a timeout of 0 there is a single reading.
int WaitForThreadCount(int expected, int timeout_ms) {
  // The steady clock keeps the deadline right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int count = ThreadCount();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ThreadCount();
  }
  return count;
}

bool ModuleMapped() {
  char resolved[PATH_MAX];
  // The map lists resolved paths, so a symbolic link or relative part in OV_MODULE_PATH would
  // never match as written. A path that can't be resolved counts as not mapped.
  if (realpath(OV_MODULE_PATH, resolved) == nullptr) return false;
  const std::string path = resolved;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // The path starts at the first slash and runs to the end of the line. Comparing the whole rest
    // avoids a match on a longer path that merely begins the same way.
    const size_t at = line.find('/');
    if (at != std::string::npos && line.compare(at, std::string::npos, path) == 0) return true;
  }
  return false;
}

void Failures::Add(const std::string& what) {
  // Workloads on several threads may report into the same list, so adding and taking both hold the
  // lock.
  std::lock_guard<std::mutex> hold(lock_);
  items_.push_back(what);
}

std::vector<std::string> Failures::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  // Moves the list out while the lock is held, so a later call returns only failures added since
  // this one.
  return std::move(items_);
}

std::vector<std::string> TableClasses() {
  std::vector<std::string> names;
  // Names come out in table order, in the spelling that RunClassWorkload looks up.
  for (size_t i = 0; i < ov::ClassTableSize(); ++i) names.push_back(ov::ClassTable()[i].coclass);
  return names;
}

// --- Workloads --------------------------------------------------------------------

namespace {

using ovtest::kDhPrime;
using ovtest::kDsaPem;
using ovtest::kRsaPem;


constexpr int kSha1 = ORVANE_HASH_ALGORITHM_SHA1;
constexpr int kAes128Cbc = ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CBC_128;
constexpr int kPem = ORVANE_EXPORT_FORMAT_PEM;
constexpr int kRsaSha1 = ORVANE_RSA_SIGN_ALGORITHM_SHA1;

// Changes only the hex letters a to f. Results are compared in upper case, so a check doesn't
// depend on the case the module writes.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Repeatable test bytes that differ by seed. Seed 3 starts 93, 100, 107, and values wrap at 256:
// index 24 gives 93 + 168 = 261, stored as 5.
std::vector<uint8_t> Blob(uint8_t seed, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed * 31 + i * 7);
  return out;
}

// AES-128-CBC with PKCS#7 padding through OpenSSL itself.
std::vector<uint8_t> ReferenceAesCbc(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                     const std::vector<uint8_t>& plain) {
  // PKCS#7 adds between 1 and 16 bytes, so one extra block is always enough room.
  std::vector<uint8_t> out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  // Cuts the buffer to what was written. For 45 input bytes the update yields 32 and the final
  // call 16, so 48 remain.
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::string Sha1Hex(const std::vector<uint8_t>& data) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(data.data(), data.size(), digest);
  return ovtest::Hex(std::vector<uint8_t>(digest, digest + sizeof digest));
}

// Checks on one object; every failed check names the class and the call.
class Checks {
 public:
  // Only the pointer to the list is kept, so the Failures object must outlive this one.
  Checks(const std::string& coclass, Failures* failures) : coclass_(coclass), failures_(failures) {}

  // The call succeeded; returns its result.
  const CallResult& Ok(const std::string& call, const CallResult& r) {
    // Only S_OK passes; another success code such as S_FALSE is recorded as a failure too.
    if (r.status() != S_OK) {
      std::ostringstream text;
      text << coclass_ << "." << call << " returned 0x" << std::hex << static_cast<uint32_t>(r.status()) << " "
           << r.description;
      failures_->Add(text.str());
    }
    // Returns the argument itself, so a caller can read the result in the same expression. The
    // reference to a temporary ends with that statement, so callers copy whatever they keep.
    return r;
  }
  template <class A, class B>
  void Equal(const std::string& what, const A& got, const B& expected) {
    // Only the label is recorded, not the two values, so any types that can be compared will do.
    if (!(got == expected)) failures_->Add(coclass_ + ": " + what + " differs");
  }
  void True(const std::string& what, bool value) {
    if (!value) failures_->Add(coclass_ + ": " + what);
  }

 private:
  std::string coclass_;
  Failures* failures_;
};

// Verify answers 1 for a valid signature, 0 otherwise.
bool IsTrue(const CallResult& r) { return r.value.vt() == VT_BOOL && r.value.get()->boolVal == 1; }

void LibraryWork(const Object& o, Checks& c) {
  const CallResult random = c.Ok("GetRandomBytes", o.Call("GetRandomBytes", {Var::I4(24)}));
  const std::vector<uint8_t> bytes = random.value.bytes();
  // A length check is all that can be fixed here, since the bytes are random; they then serve as
  // input for the round trips below.
  c.Equal("GetRandomBytes length", bytes.size(), size_t{24});
  const std::string hex = c.Ok("BLOBToHex", o.Call("BLOBToHex", {Var::Bytes(bytes)})).value.str();
  c.Equal("BLOBToHex", Upper(hex), ovtest::Hex(bytes));
  // The hex goes back in the case the module produced, not in the upper case form used for the
  // comparison above.
  c.Equal("HexToBLOB", c.Ok("HexToBLOB", o.Call("HexToBLOB", {Var::Str8(hex)})).value.bytes(), bytes);
  const std::string b64 = c.Ok("BLOBToBase64", o.Call("BLOBToBase64", {Var::Bytes(bytes)})).value.str();
  c.Equal("Base64ToBLOB", c.Ok("Base64ToBLOB", o.Call("Base64ToBLOB", {Var::Str8(b64)})).value.bytes(), bytes);
}

void HashWork(const Object& o, Checks& c) {
  // Strings are hashed as their UTF-16LE code units.
  c.Equal("HashString",
          Upper(c.Ok("HashString", o.Call("HashString", {Var::I4(kSha1), Var::Str8("abc")})).value.str()),
          Sha1Hex({'a', 0, 'b', 0, 'c', 0}));
  const std::vector<uint8_t> blob = Blob(3, 40);
  c.Equal("HashBLOB",
          Upper(c.Ok("HashBLOB", o.Call("HashBLOB", {Var::I4(kSha1), Var::Bytes(blob)})).value.str()),
          Sha1Hex(blob));
}

// The calls share one running hash, so their order matters. The string adds 'a' and 0, the blob
// adds its two bytes unchanged, and the digest must equal that of the four bytes together.
void IncrementalHashWork(const Object& o, Checks& c) {
  c.Ok("StartHash", o.Call("StartHash", {Var::I4(kSha1)}));
  c.Ok("AddString", o.Call("AddString", {Var::Str8("a")}));
  c.Ok("AddBLOB", o.Call("AddBLOB", {Var::Bytes({'b', 'c'})}));
  c.Equal("FinishHash", Upper(c.Ok("FinishHash", o.Call("FinishHash", {})).value.str()), Sha1Hex({'a', 0, 'b', 'c'}));
}

void CipherWork(const Object& o, Checks& c) {
  // 37 bytes is not a multiple of the 16-byte block, so the last block has to be padded and the
  // padding removed again.
  const std::vector<uint8_t> plain = Blob(5, 37);
  const Var pass = Var::Str8("stress pass"), salt = Var::Str8("salt of sixteen!");
  const std::vector<uint8_t> sealed =
      c.Ok("EncryptBLOB", o.Call("EncryptBLOB", {Var::I4(kAes128Cbc), pass, salt, Var::Bytes(plain)})).value.bytes();
  // Without this, a pair of calls that returned their input unchanged would pass the round trip
  // below.
  c.True("EncryptBLOB changed nothing", sealed.size() >= plain.size() && sealed != plain);
  c.Equal("DecryptBLOB",
          c.Ok("DecryptBLOB", o.Call("DecryptBLOB", {Var::I4(kAes128Cbc), pass, salt, Var::Bytes(sealed)}))
              .value.bytes(),
          plain);
  const std::vector<uint8_t> text =
      c.Ok("EncryptString", o.Call("EncryptString", {Var::I4(kAes128Cbc), pass, salt, Var::Str8("threads")}))
          .value.bytes();
  c.Equal("DecryptString",
          c.Ok("DecryptString", o.Call("DecryptString", {Var::I4(kAes128Cbc), pass, salt, Var::Bytes(text)}))
              .value.str(),
          std::string("threads"));
}

// The cipher keeps state between calls: start, data, finish. Each data call may hold back an
// incomplete block, so its output has to be joined with that of the finish call. The same object
// then decrypts, which also shows that it can be started again.
void IncrementalCipherWork(const Object& o, Checks& c) {
  const std::vector<uint8_t> key = Blob(7, 16), iv = Blob(9, 16), plain = Blob(11, 45);
  const Var key_hex = Var::Str8(ovtest::Hex(key)), iv_hex = Var::Str8(ovtest::Hex(iv));
  c.Ok("StartEncryptRaw", o.Call("StartEncryptRaw", {Var::I4(kAes128Cbc), key_hex, iv_hex}));
  std::vector<uint8_t> sealed = c.Ok("EncryptBLOB", o.Call("EncryptBLOB", {Var::Bytes(plain)})).value.bytes();
  const std::vector<uint8_t> last = c.Ok("FinishEncrypt", o.Call("FinishEncrypt", {})).value.bytes();
  sealed.insert(sealed.end(), last.begin(), last.end());
  // Key and vector are given directly, without a passphrase, so the output can be compared byte
  // for byte with OpenSSL's.
  c.Equal("raw encryption against OpenSSL", sealed, ReferenceAesCbc(key, iv, plain));
  c.Ok("StartDecryptRaw", o.Call("StartDecryptRaw", {Var::I4(kAes128Cbc), key_hex, iv_hex}));
  std::vector<uint8_t> back = c.Ok("DecryptBLOB", o.Call("DecryptBLOB", {Var::Bytes(sealed)})).value.bytes();
  const std::vector<uint8_t> rest = c.Ok("FinishDecryptBLOB", o.Call("FinishDecryptBLOB", {})).value.bytes();
  back.insert(back.end(), rest.begin(), rest.end());
  c.Equal("raw decryption", back, plain);
}

void GeneratorWork(const Object& o, Checks& c) {
  const std::vector<uint8_t> a = c.Ok("GetRandomBytes", o.Call("GetRandomBytes", {Var::I4(32)})).value.bytes();
  // Feeds the first draw back in as seed. The next draw must still differ from it; two equal draws
  // of 32 random bytes are too unlikely to matter.
  c.Ok("Seed", o.Call("Seed", {Var::Bytes(a)}));
  const std::vector<uint8_t> b = c.Ok("GetRandomBytes", o.Call("GetRandomBytes", {Var::I4(32)})).value.bytes();
  c.True("two draws of 32 bytes are equal or short", a.size() == 32 && b.size() == 32 && a != b);
}

// Plays both sides of a key exchange: each key gets the same prime and generator, makes its own
// pair and combines it with the other's public value. Both must reach the same session key.
void DhWork(const Object& a, const LoadedModule& module, Checks& c) {
  Object b = module.Create(CLSID_ov_c_DHKey);
  c.True("second DH key not created", static_cast<bool>(b));
  if (!b) return;
  for (const Object* key : std::vector<const Object*>{&a, &b}) {
    // Prime and generator have to be in place before GenerateKey, which computes the public value
    // from them.
    c.Ok("put prime", key->Put("prime", Var::Str8(kDhPrime)));
    c.Ok("put generator", key->Put("generator", Var::Str8("02")));
    c.Ok("GenerateKey", key->Call("GenerateKey", {}));
  }
  c.Equal("prime read back", Upper(c.Ok("get prime", a.Get("prime")).value.str()), std::string(kDhPrime));
  const std::string a_public = c.Ok("get publicKey", a.Get("publicKey")).value.str();
  const std::string b_public = c.Ok("get publicKey", b.Get("publicKey")).value.str();
  const std::string ab = c.Ok("ComputeSessionKey", a.Call("ComputeSessionKey", {Var::Str8(b_public)})).value.str();
  const std::string ba = c.Ok("ComputeSessionKey", b.Call("ComputeSessionKey", {Var::Str8(a_public)})).value.str();
  // The empty check matters because two failed calls could both return "" and look equal.
  c.True("session keys differ or are empty", !ab.empty() && ab == ba);
}

void StreamWork(const Object& own, IDispatch* shared, Checks& c) {
  std::vector<const Object*> streams{&own};
  Object view;
  if (shared != nullptr) {
    // The Object made below gives up a reference when it is destroyed, so one is added first and
    // the caller's own stays intact.
    shared->AddRef();
    view = Object(shared);
    streams.push_back(&view);
  }
  // The object's own stream and the shared one, if given, go through the same sequence. Only the
  // status of each call is checked, not the data.
  for (const Object* s : streams) {
    c.Ok("Open", s->Call("Open", {Var::I4(kAes128Cbc), Var::Str8("p"), Var::Str8("s"),
                                  Var::I4(ORVANE_STREAM_MODE_WRITE)}));
    c.Ok("Write", s->Call("Write", {Var::Str8("line")}));
    c.Ok("Flush", s->Call("Flush", {}));
    Var target = Var::I4(1);
    // Read reports through a by-reference argument that points into target, so target is declared
    // first and outlives it.
    Var ref = Var::RefTo(target.get());
    c.Ok("Read", s->Call("Read", std::vector<Var*>{&ref}));
    c.Ok("Close", s->Call("Close", {}));
  }
}

void RsaWork(const Object& o, Checks& c) {
  c.Ok("ImportPrivateKey", o.Call("ImportPrivateKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(kRsaPem)}));
  const std::string digest = Sha1Hex(Blob(13, 50));
  // The digest is passed as hex text, and signing relies on the private key imported above.
  const std::string signature = c.Ok("Sign", o.Call("Sign", {Var::I4(kRsaSha1), Var::Str8(digest)})).value.str();
  c.True("Verify", IsTrue(c.Ok("Verify", o.Call("Verify", {Var::I4(kRsaSha1), Var::Str8(digest),
                                                              Var::Str8(signature)}))));
  // The imported private key also contains the public part, so one object can do both halves of
  // the round trip.
  const std::string sealed = c.Ok("PublicEncrypt", o.Call("PublicEncrypt", {Var::Str8("00112233")})).value.str();
  c.Equal("PrivateDecrypt", Upper(c.Ok("PrivateDecrypt", o.Call("PrivateDecrypt", {Var::Str8(sealed)})).value.str()),
          std::string("00112233"));
}

void DsaWork(const Object& o, Checks& c) {
  c.Ok("ImportPrivateKey", o.Call("ImportPrivateKey", {Var::I4(kPem), Var::Str8(""), Var::Str8(kDsaPem)}));
  const std::string digest = Sha1Hex(Blob(17, 50));
  const std::string signature = c.Ok("Sign", o.Call("Sign", {Var::Str8(digest)})).value.str();
  // DSA signatures normally differ from one signing to the next, so the result is checked with
  // Verify and not against a fixed value.
  c.True("Verify", IsTrue(c.Ok("Verify", o.Call("Verify", {Var::Str8(digest), Var::Str8(signature)}))));
  c.True("p read back", !c.Ok("get p", o.Get("p")).value.str().empty());
}

void CertificateWork(const Object& o, Checks& c) {
  c.Ok("put Version", o.Put("Version", Var::I4(2)));
  c.Ok("put serialNumber", o.Put("serialNumber", Var::Str8("4660")));
  // The name is a flat array in which attribute and value alternate, here CN and Stress.
  c.Ok("put subjectFDN", o.Put("subjectFDN", Var::StrArray({u"CN", u"Stress"})));
  const CallResult version = c.Ok("get Version", o.Get("Version"));
  c.True("Version read back", version.value.vt() == VT_I4 && version.value.get()->lVal == 2);
  c.Equal("serialNumber read back", c.Ok("get serialNumber", o.Get("serialNumber")).value.str(),
          std::string("4660"));
  const CallResult subject = c.Ok("get subjectFDN", o.Get("subjectFDN"));
  // Only the array flag is checked, not the elements.
  c.True("subjectFDN read back as an array", (subject.value.vt() & VT_ARRAY) != 0);
}

}  // namespace

// Returns false only when the class has no workload. True means that one was attempted, not that
// it passed; the outcome is in failures.
bool RunClassWorkload(const std::string& coclass, const LoadedModule& module, IDispatch* shared_stream,
                      Failures* failures) {
  using Work = std::function<void(const Object&, Checks&)>;
  // Built on every call because two of the entries capture this call's module and shared stream.
  const std::map<std::string, Work> works = {
      {"ov_c_Library", LibraryWork},
      {"ov_c_Hash", HashWork},
      {"ov_c_Cipher", CipherWork},
      {"ov_c_IncrementalCipher", IncrementalCipherWork},
      {"ov_c_IncrementalHash", IncrementalHashWork},
      {"ov_c_PRNGenerator", GeneratorWork},
      {"ov_c_DHKey", [&module](const Object& o, Checks& c) { DhWork(o, module, c); }},
      {"ov_c_Stream", [shared_stream](const Object& o, Checks& c) { StreamWork(o, shared_stream, c); }},
      {"ov_c_DSAKey", DsaWork},
      {"ov_c_RSAKey", RsaWork},
      {"ov_c_Certificate", CertificateWork},
  };
  const auto work = works.find(coclass);
  if (work == works.end()) return false;
  // Stays null when the table lacks the class. The object is then empty, and the case is reported
  // below as "not created".
  const ov::ClassEntry* entry = nullptr;
  for (size_t i = 0; i < ov::ClassTableSize(); ++i)
    if (coclass == ov::ClassTable()[i].coclass) entry = &ov::ClassTable()[i];
  Checks checks(coclass, failures);
  Object object = entry ? module.Create(*entry->clsid) : Object();
  checks.True("not created", static_cast<bool>(object));
  // Skipped for an empty object, so a failed creation gives one entry and not one for every call
  // of the workload.
  if (object) work->second(object, checks);
  return true;
}

}  // namespace stress
