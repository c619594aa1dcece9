/*
 * Drives a COM module loaded with dlopen and supplies the helpers tests need around it. Module
 * resolves the exports once, Create turns a class id into an Object that owns one reference, and
 * Object sends its calls through ovclient. A failed creation is recorded as a test failure, and
 * later calls on the empty Object are answered with E_POINTER instead of reaching a null pointer.
 * The file helpers share one directory per process, where ScopedRegistryStore also keeps its
 * database while an environment variable points to it.
 */
#include "test_support.h"

#include "ovclient/create.h"
#include "ovclient/text.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ovtest {

// --- Object ----------------------------------------------------------------------

namespace {

CallResult NullCall(const std::string& member) {
  // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets a
  // result to inspect.
  ADD_FAILURE() << member << " called on an object that was never made";
  CallResult result;
  result.hr = E_POINTER;
  return result;
}

}  // namespace

Object::~Object() {
  if (dispatch_ != nullptr) dispatch_->Release();
}

Object& Object::operator=(Object&& other) noexcept {
  // Without this check a self-move would release the reference and then null the pointer, losing
  // the object.
  if (this != &other) {
    if (dispatch_ != nullptr) dispatch_->Release();
    dispatch_ = other.dispatch_;
    other.dispatch_ = nullptr;
  }
  return *this;
}

IDispatch* Object::get() const {
  if (dispatch_ == nullptr) throw std::logic_error("the object was never made (see the creation failure above)");
  // The pointer is borrowed: no AddRef is made, and the Object still releases its own reference.
  return dispatch_;
}

DISPID Object::DispId(const std::string& name) const {
  // Unlike the calls, a lookup on an empty Object records no test failure.
  if (dispatch_ == nullptr) return DISPID_UNKNOWN;
  return ovclient::DispIdOf(dispatch_, Utf16(name));
}

// Nothing is reordered here, so the caller must supply the arguments last first.
CallResult Object::Invoke(DISPID id, WORD flags, std::vector<VARIANT>& reversed, bool put) const {
  if (dispatch_ == nullptr) {
    ADD_FAILURE() << "call of member " << id << " on an object that was never made";
    CallResult result;
    result.hr = E_POINTER;
    return result;
  }
  return ovclient::Invoke(dispatch_, id, flags, reversed, put);
}

CallResult Object::Call(const std::string& name, std::vector<Var*> args) const {
  if (dispatch_ == nullptr) return NullCall(name);
  std::vector<VARIANT*> raw;
  for (Var* a : args) raw.push_back(a->get());
  // Both flags are passed because the caller gives only a name, which may belong to a method or to
  // a readable property.
  return ovclient::Call(dispatch_, Utf16(name), raw, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
}

CallResult Object::Call(const std::string& name, std::initializer_list<Var> args) const {
  // Elements of an initializer_list are const, so they are copied into variants that can be passed
  // by pointer. The vector is complete before the addresses are taken and outlives the call.
  std::vector<Var> owned(args);
  std::vector<Var*> pointers;
  for (Var& v : owned) pointers.push_back(&v);
  return Call(name, pointers);
}

CallResult Object::Get(const std::string& name, std::initializer_list<Var> args) const {
  if (dispatch_ == nullptr) return NullCall(name);
  DISPID id = DispId(name);
  std::vector<Var> owned(args);
  std::vector<VARIANT> reversed;
  // These are shallow copies of the VARIANT structs, so owned keeps any strings or arrays and must
  // live until Invoke returns. Arguments (a, b) go in as b, a.
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) reversed.push_back(*it->get());
  return Invoke(id, DISPATCH_PROPERTYGET, reversed, false);
}

CallResult Object::Put(const std::string& name, const Var& value) const {
  if (dispatch_ == nullptr) return NullCall(name);
  DISPID id = DispId(name);
  std::vector<VARIANT> reversed{*value.get()};
  return Invoke(id, DISPATCH_PROPERTYPUT, reversed, true);
}

// --- Module ----------------------------------------------------------------------

Module& Module::Get() {
  // If the constructor throws, the static stays uninitialised and the next Get tries the load
  // again.
  static Module module;
  return module;
}

Module::Module() {
  // RTLD_NOW makes an unresolved function symbol fail here rather than in the middle of a test,
  // and RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
  handle_ = dlopen(OV_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) throw std::runtime_error(std::string("cannot load module: ") + dlerror());
  get_class_object_ = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(handle_, "DllGetClassObject"));
  can_unload_now_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllCanUnloadNow"));
  register_server_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllRegisterServer"));
  unregister_server_ = reinterpret_cast<HRESULT (*)()>(dlsym(handle_, "DllUnregisterServer"));
}

HRESULT Module::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) { return get_class_object_(clsid, iid, ppv); }
HRESULT Module::CanUnloadNow() { return can_unload_now_(); }
HRESULT Module::RegisterServer() { return register_server_(); }
HRESULT Module::UnregisterServer() { return unregister_server_(); }

HRESULT Module::CreateRaw(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv) {
  return ovclient::CreateFromClassObject(get_class_object_, clsid, outer, iid, ppv);
}

Object Module::Create(REFCLSID clsid) {
  IDispatch* dispatch = nullptr;
  HRESULT hr = CreateRaw(clsid, nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || dispatch == nullptr) {
    // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
    OLECHAR name[40] = {};
    StringFromGUID2(clsid, name, 40);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    ADD_FAILURE() << "cannot create the class " << Utf8(name) << ": " << code;
    return Object();
  }
  return Object(dispatch);
}

// --- Text and processes --------------------------------------------------------

std::string Utf8(const std::u16string& text) { return ovclient::Utf16ToUtf8(text); }

std::u16string Utf16(const std::string& text) { return ovclient::Utf8ToUtf16(text); }

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first: 0x4F gives "4", then "F".
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Takes two digits at a time, so "0AFF" gives 10 and 255. The bound i + 1 leaves out an unpaired
  // last digit.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int rc = pclose(pipe);
  // A command ended by a signal has no exit code and reports -1, as does a pipe that could not be
  // opened.
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

// A single quote cannot appear inside a single-quoted shell word, so each one closes the word,
// adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool ThreadErrorInfo(std::string* description, std::string* source) {
  return ovclient::ThreadErrorInfo(description, source);
}

std::string TempDir() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs the string's writable buffer.
    char* made = mkdtemp(pattern.data());
    std::string path = made ? made : "/tmp";
    // The atexit handler captures nothing and needs a static to read. This one is constructed
    // before the handler is registered, so it is destroyed only after the handler has run; dir is
    // finished later and is already gone by then.
    static std::string cleanup = path;
    atexit([] { std::filesystem::remove_all(cleanup); });
    return path;
  }();
  return dir;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScopedRegistryStore::ScopedRegistryStore() : store_(TempPath("registry.sqlite")) {
  const char* previous = std::getenv("ORVANE_REGISTRY");
  had_previous_ = previous != nullptr;
  // Copied because the setenv below may invalidate the pointer from getenv. The separate flag
  // keeps a variable set to empty text distinct from an unset one.
  if (had_previous_) previous_ = previous;
  setenv("ORVANE_REGISTRY", store_.c_str(), 1);
}

ScopedRegistryStore::~ScopedRegistryStore() {
  if (had_previous_) {
    setenv("ORVANE_REGISTRY", previous_.c_str(), 1);
  } else {
    unsetenv("ORVANE_REGISTRY");
  }
  // SQLite can leave a journal, or a write-ahead log with its shared-memory file, beside the
  // database. The path is the same for every store in the process, so leftovers would meet the
  // next one; removing an absent file merely fails.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((store_ + suffix).c_str());
}

// Steps a linear congruential generator modulo 2^32 and keeps bits 16 to 23, since the lowest bits
// repeat after short periods. With seed 0, x starts at 1 and becomes 0x41C67EA6, so the first byte
// is 0xC6. For one seed, a shorter result is a prefix of a longer one.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> bytes(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

}  // namespace ovtest
