// orvane-demo MODULE: loads the component library like a script host would,
// creates its objects through their class objects and calls them late-bound
// by name, printing what comes back.
#include <cstdio>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "ovplatform.h"
#include "runtime/os/os.h"

namespace {

std::string Narrow(BSTR s) {
  std::string out;
  for (UINT i = 0; s != nullptr && i < SysStringLen(s); ++i) out += static_cast<char>(s[i] < 0x80 ? s[i] : '?');
  return out;
}

BSTR Wide(const char* text) {
  std::u16string wide;
  for (const char* p = text; *p; ++p) wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// Calls a member by name with the arguments in declaration order.
HRESULT Call(IDispatch* object, const char* name, std::vector<VARIANT> args, VARIANT* result, std::string* error) {
  BSTR wide = Wide(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &wide, 1, LOCALE_USER_DEFAULT, &id);
  SysFreeString(wide);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO info{};
  VariantInit(result);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result, &info, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    *error = Narrow(info.bstrSource) + ": " + Narrow(info.bstrDescription);
    hr = info.scode;
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return hr;
}

VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

VARIANT Str(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = Wide(text);
  return v;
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
  auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(module.Symbol("DllGetClassObject"));
  if (get_class_object == nullptr) {
    std::fprintf(stderr, "%s has no DllGetClassObject\n", argv[1]);
    return 4;
  }
  IClassFactory* factory = nullptr;
  IDispatch* hash = nullptr;
  if (FAILED(get_class_object(CLSID_ov_c_Hash, IID_IClassFactory, reinterpret_cast<void**>(&factory))) ||
      FAILED(factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&hash)))) {
    std::fprintf(stderr, "cannot create ov_c_Hash\n");
    return 5;
  }
  factory->Release();

  std::printf("ov_c_Hash.HashString over the UTF-16 text \"abc\":\n");
  const char* names[] = {"NONE", "SHA1", "RIPEMD160", "MD5", "MD2"};
  int failures = 0;
  for (LONG algorithm = 0; algorithm <= 4; ++algorithm) {
    VARIANT result;
    std::string error;
    VARIANT text = Str("abc");
    HRESULT hr = Call(hash, "HashString", {I4(algorithm), text}, &result, &error);
    VariantClear(&text);
    if (FAILED(hr)) {
      std::printf("  %-10s failed 0x%08X %s\n", names[algorithm], static_cast<unsigned>(hr), error.c_str());
      ++failures;
    } else {
      std::printf("  %-10s %s\n", names[algorithm], Narrow(result.bstrVal).c_str());
    }
    VariantClear(&result);
  }
  std::printf("A refused call reports its error the way scripts see it:\n");
  {
    VARIANT result;
    std::string error;
    VARIANT text = Str("abc");
    HRESULT hr = Call(hash, "HashString", {I4(9), text}, &result, &error);
    VariantClear(&text);
    VariantClear(&result);
    std::printf("  HashString(9, \"abc\") -> 0x%08X %s\n", static_cast<unsigned>(hr), error.c_str());
  }
  hash->Release();
  module.Unload();
  return failures == 0 ? 0 : 1;
}
