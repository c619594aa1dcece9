// Test helpers: load the built module as a client would, create objects
// through its class objects, and call members late-bound by name, the way a
// script host does (GetIDsOfNames, then Invoke with reversed arguments).
#ifndef OV_TESTS_SUPPORT_TEST_SUPPORT_H
#define OV_TESTS_SUPPORT_TEST_SUPPORT_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "ovclient/dispatch.h"
#include "ovclient/variant.h"
#include "ovplatform.h"

namespace ovtest {

// An owned VARIANT (cleared on destruction).
using Var = ovclient::Variant;

using ovclient::CallResult;

// A late-bound object.
class Object {
 public:
  Object() = default;
  explicit Object(IDispatch* dispatch) : dispatch_(dispatch) {}  // takes the reference
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  Object(Object&& other) noexcept : dispatch_(other.dispatch_) { other.dispatch_ = nullptr; }
  Object& operator=(Object&& other) noexcept;

  // The interface; on an object that was never made, throws, which fails
  // the test with a message where a raw call through it would crash.
  IDispatch* get() const;
  explicit operator bool() const { return dispatch_ != nullptr; }

  DISPID DispId(const std::string& name) const;
  // The calls below, on an object that was never made, add a test failure
  // and give E_POINTER (safe on any thread, unlike get()).
  //
  // Method call with the arguments in declaration order. Arguments are passed
  // as the caller's VARIANTs (not copied), so VT_BYREF arguments see results.
  CallResult Call(const std::string& name, std::vector<Var*> args) const;
  CallResult Call(const std::string& name, std::initializer_list<Var> args) const;
  CallResult Get(const std::string& name, std::initializer_list<Var> args = {}) const;
  CallResult Put(const std::string& name, const Var& value) const;
  CallResult Invoke(DISPID id, WORD flags, std::vector<VARIANT>& reversed_args, bool put) const;

 private:
  IDispatch* dispatch_ = nullptr;
};

// The module under test, loaded with dlopen once per process.
class Module {
 public:
  static Module& Get();
  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
  HRESULT CanUnloadNow();
  HRESULT RegisterServer();
  HRESULT UnregisterServer();
  // Creates an instance through the class object and returns its IDispatch;
  // a class that cannot be created fails the test and gives a null object.
  Object Create(REFCLSID clsid);
  HRESULT CreateRaw(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);

 private:
  Module();
  void* handle_ = nullptr;
  HRESULT (*get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT (*can_unload_now_)() = nullptr;
  HRESULT (*register_server_)() = nullptr;
  HRESULT (*unregister_server_)() = nullptr;
};

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& text);
std::string Hex(const std::vector<uint8_t>& bytes);  // upper case
std::vector<uint8_t> Unhex(const std::string& hex);
// Runs a shell command and returns its standard output; *status gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);
std::string ShellQuote(const std::string& text);
// The thread's error info (description, source); empty when none.
bool ThreadErrorInfo(std::string* description, std::string* source);
// A fresh temporary directory, removed at process exit.
std::string TempDir();
// TempDir() + "/" + name.
std::string TempPath(const std::string& name);
// A file's whole content, and writing one (replacing what was there).
std::vector<uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The same with the content as a string of bytes.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& bytes);
// n bytes of a fixed pseudo-random sequence chosen by seed.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed);

// Points the runtime at a registry store of this process's own while it
// lives. The cases of one test binary run as parallel processes; one that
// registers rewrites the class keys another may be reading at that moment.
class ScopedRegistryStore {
 public:
  ScopedRegistryStore();
  ~ScopedRegistryStore();
  ScopedRegistryStore(const ScopedRegistryStore&) = delete;
  ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

 private:
  std::string store_;
  std::string previous_;
  bool had_previous_ = false;
};

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_TEST_SUPPORT_H
