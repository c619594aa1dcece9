// The registered type library against the DLL of the same side, as an
// early-bound native client sees them (VBA with a reference set, C++ through
// the type library): its system kind matches the pointer size, every
// interface member's vtable offset is its slot times the pointer size after
// the base interface's slots, and a member called through the type library's
// own ITypeInfo::Invoke (the vtable slot the library records, the platform's
// calling convention) gives what the late-bound call gives. A type library
// compiled for the other side would fail all three. It ends with the
// suites' marker line.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(const std::string& name, bool ok, const std::string& detail = std::string()) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAIL ov_typelib.exe: %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  }
}

std::string Hex(long value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(value));
  return text;
}

std::string Narrow(const wchar_t* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(*s < 128 ? static_cast<char>(*s) : '?');
  return out;
}

const GUID kLibId = {0x58e9345f, 0xf1a4, 0x4f7d, {0xac, 0x64, 0xd7, 0x0e, 0xa9, 0x74, 0xb3, 0x36}};
// SHA-1 of the UTF-16LE code units of "abc" (Python: hashlib.sha1("abc".encode("utf-16-le"))).
const char kAbcSha1[] = "9F04F41A848514162050E3D68C1A7ABB441DC2B5";

// The vtable size of the interface info describes (TKIND_INTERFACE), after
// checking each of its members' offsets against its base's size.
void CheckVtable(ITypeInfo* info, const std::string& name) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) {
    Check(name + " attributes", false);
    return;
  }
  WORD base_size = 0;
  HREFTYPE base_ref = 0;
  ITypeInfo* base = nullptr;
  if (attr->cImplTypes == 1 && SUCCEEDED(info->GetRefTypeOfImplType(0, &base_ref)) &&
      SUCCEEDED(info->GetRefTypeInfo(base_ref, &base))) {
    TYPEATTR* base_attr = nullptr;
    if (SUCCEEDED(base->GetTypeAttr(&base_attr))) {
      base_size = base_attr->cbSizeVft;
      base->ReleaseTypeAttr(base_attr);
    }
    base->Release();
  }
  Check(name + " base vtable", base_size >= 7 * sizeof(void*), std::to_string(base_size));
  int wrong = 0;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* f = nullptr;
    if (FAILED(info->GetFuncDesc(i, &f))) {
      ++wrong;
      continue;
    }
    if (f->oVft != static_cast<SHORT>(base_size + i * sizeof(void*))) {
      ++wrong;
      std::printf("  %s member %u: offset %d, expected %u\n", name.c_str(), i, f->oVft,
                  static_cast<unsigned>(base_size + i * sizeof(void*)));
    }
    info->ReleaseFuncDesc(f);
  }
  Check(name + " member offsets", wrong == 0, std::to_string(wrong) + " wrong");
  Check(name + " vtable size", attr->cbSizeVft == base_size + attr->cFuncs * sizeof(void*),
        std::to_string(attr->cbSizeVft));
  info->ReleaseTypeAttr(attr);
}

void CheckLibrary(ITypeLib* lib) {
  TLIBATTR* attr = nullptr;
  HRESULT hr = lib->GetLibAttr(&attr);
  Check("GetLibAttr", SUCCEEDED(hr), Hex(hr));
  if (attr == nullptr) return;
  const SYSKIND expected = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  Check("system kind", attr->syskind == expected, std::to_string(attr->syskind));
  lib->ReleaseTLibAttr(attr);

  int duals = 0;
  for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH) continue;
    ITypeInfo* disp = nullptr;
    if (FAILED(lib->GetTypeInfo(i, &disp))) continue;
    BSTR name = nullptr;
    disp->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    const std::string itf = Narrow(name);
    SysFreeString(name);
    // A dual interface's dispatch description leads to its vtable one.
    HREFTYPE ref = 0;
    ITypeInfo* vtable = nullptr;
    if (SUCCEEDED(disp->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref)) &&
        SUCCEEDED(disp->GetRefTypeInfo(ref, &vtable))) {
      CheckVtable(vtable, itf);
      vtable->Release();
      ++duals;
    }
    disp->Release();
  }
  Check("dual interfaces found", duals >= 10, std::to_string(duals));
}

// HashString(1, "abc") on an ov_c_Hash, late-bound and early-bound.
void CheckCalls() {
  CLSID clsid;
  IDispatch* hash = nullptr;
  HRESULT hr = CLSIDFromProgID(L"Orvane.ov_c_Hash", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&hash));
  Check("create ov_c_Hash", SUCCEEDED(hr), Hex(hr));
  if (hash == nullptr) return;

  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[1].vt = VT_I4;  // arguments last first
  args[1].lVal = 1;
  args[0].vt = VT_BSTR;
  args[0].bstrVal = SysAllocString(L"abc");
  DISPPARAMS params = {args, nullptr, 2, 0};

  OLECHAR* member = const_cast<OLECHAR*>(L"HashString");
  DISPID id = 0;
  VARIANT late;
  VariantInit(&late);
  hr = hash->GetIDsOfNames(IID_NULL, &member, 1, 0, &id);
  if (SUCCEEDED(hr)) hr = hash->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &late, nullptr, nullptr);
  Check("late-bound HashString", SUCCEEDED(hr) && late.vt == VT_BSTR && Narrow(late.bstrVal) == kAbcSha1,
        Hex(hr) + (late.vt == VT_BSTR ? " " + Narrow(late.bstrVal) : std::string()));

  // The vtable interface by the type library's own description of it.
  ITypeInfo* disp = nullptr;
  ITypeInfo* vtable = nullptr;
  TYPEATTR* attr = nullptr;
  void* itf = nullptr;
  HREFTYPE ref = 0;
  hr = hash->GetTypeInfo(0, 0, &disp);
  // The object's description is the dispatch one of its dual interface, or
  // already the vtable one.
  if (SUCCEEDED(hr) && FAILED(disp->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref))) {
    vtable = disp;
    vtable->AddRef();
  } else if (SUCCEEDED(hr)) {
    hr = disp->GetRefTypeInfo(ref, &vtable);
  }
  if (SUCCEEDED(hr)) hr = vtable->GetTypeAttr(&attr);
  if (SUCCEEDED(hr)) hr = hash->QueryInterface(attr->guid, &itf);
  Check("vtable interface", SUCCEEDED(hr), Hex(hr));
  if (SUCCEEDED(hr)) {
    VARIANT early;
    VariantInit(&early);
    hr = vtable->Invoke(itf, id, DISPATCH_METHOD, &params, &early, nullptr, nullptr);
    Check("early-bound HashString", SUCCEEDED(hr) && early.vt == VT_BSTR && Narrow(early.bstrVal) == kAbcSha1,
          Hex(hr) + (early.vt == VT_BSTR ? " " + Narrow(early.bstrVal) : std::string()));
    VariantClear(&early);
    static_cast<IUnknown*>(itf)->Release();
  }
  if (attr) vtable->ReleaseTypeAttr(attr);
  if (vtable) vtable->Release();
  if (disp) disp->Release();
  VariantClear(&late);
  VariantClear(&args[0]);
  hash->Release();
}

}  // namespace

int wmain() {
  HRESULT hr = CoInitialize(nullptr);
  Check("CoInitialize", SUCCEEDED(hr), Hex(hr));
  ITypeLib* lib = nullptr;
  hr = LoadRegTypeLib(kLibId, 1, 0, 0, &lib);
  Check("LoadRegTypeLib", SUCCEEDED(hr), Hex(hr));
  if (lib != nullptr) {
    CheckLibrary(lib);
    CheckCalls();
    lib->Release();
  }
  CoUninitialize();
  std::printf("OV-SUITE ov_typelib.exe passed=%d failed=%d\n", g_passed, g_failed);
  return 0;
}
