// orvane-demo MODULE: loads the component library like a script host would,
// creates its objects through their class objects and calls them late-bound
// by name, printing what comes back.
#include <cstdio>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "ovclient/create.h"
#include "ovclient/dispatch.h"
#include "ovplatform.h"
#include "runtime/os/os.h"

namespace {

using ovclient::Variant;

// Calls a member by name with the arguments in declaration order; *error
// gets the error source and description of a failure.
HRESULT Call(IDispatch* object, const char16_t* name, std::vector<Variant> args, Variant* result, std::string* error) {
  std::vector<VARIANT*> raw;
  for (Variant& a : args) raw.push_back(a.get());
  ovclient::CallResult call = ovclient::Call(object, name, raw);
  if (call.hr == DISP_E_EXCEPTION) *error = call.source + ": " + call.description;
  *result = std::move(call.value);
  return call.status();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  ovos::Module module;
  if (!module.Load(argv[1])) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], ovos::Module::LastLoadError().c_str());
    return 3;
  }
  auto get_class_object = reinterpret_cast<ovclient::GetClassObjectFn>(module.Symbol("DllGetClassObject"));
  if (get_class_object == nullptr) {
    std::fprintf(stderr, "%s has no DllGetClassObject\n", argv[1]);
    return 4;
  }
  IDispatch* hash = nullptr;
  if (FAILED(ovclient::CreateFromClassObject(get_class_object, CLSID_ov_c_Hash, nullptr, IID_IDispatch,
                                             reinterpret_cast<void**>(&hash)))) {
    std::fprintf(stderr, "cannot create ov_c_Hash\n");
    return 5;
  }

  std::printf("ov_c_Hash.HashString over the UTF-16 text \"abc\":\n");
  const char* names[] = {"NONE", "SHA1", "RIPEMD160", "MD5", "MD2"};
  int failures = 0;
  for (LONG algorithm = 0; algorithm <= 4; ++algorithm) {
    Variant result;
    std::string error;
    HRESULT hr = Call(hash, u"HashString", {Variant::I4(algorithm), Variant::Str(u"abc")}, &result, &error);
    if (FAILED(hr)) {
      std::printf("  %-10s failed 0x%08X %s\n", names[algorithm], static_cast<unsigned>(hr), error.c_str());
      ++failures;
    } else {
      std::printf("  %-10s %s\n", names[algorithm], result.str().c_str());
    }
  }
  std::printf("A refused call reports its error the way scripts see it:\n");
  {
    Variant result;
    std::string error;
    HRESULT hr = Call(hash, u"HashString", {Variant::I4(9), Variant::Str(u"abc")}, &result, &error);
    std::printf("  HashString(9, \"abc\") -> 0x%08X %s\n", static_cast<unsigned>(hr), error.c_str());
  }
  hash->Release();
  module.Unload();
  return failures == 0 ? 0 : 1;
}
