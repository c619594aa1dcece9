#include "test_support.h"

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

// --- Var -------------------------------------------------------------------------

Var::Var(const Var& other) {
  VariantInit(&v_);
  VariantCopy(&v_, &other.v_);
}
Var& Var::operator=(const Var& other) {
  if (this != &other) VariantCopy(&v_, &other.v_);
  return *this;
}
Var::Var(Var&& other) noexcept {
  v_ = other.v_;
  VariantInit(&other.v_);
}
Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

Var Var::I4(int32_t value) {
  Var v;
  v.v_.vt = VT_I4;
  v.v_.lVal = value;
  return v;
}
Var Var::I2(int16_t value) {
  Var v;
  v.v_.vt = VT_I2;
  v.v_.iVal = value;
  return v;
}
Var Var::R8(double value) {
  Var v;
  v.v_.vt = VT_R8;
  v.v_.dblVal = value;
  return v;
}
Var Var::Bool(bool value) {
  Var v;
  v.v_.vt = VT_BOOL;
  v.v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
Var Var::Date(double value) {
  Var v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}
Var Var::Str(const std::u16string& text) {
  Var v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return v;
}
Var Var::Str8(const std::string& ascii) { return Str(Utf16(ascii)); }
Var Var::NullStr() {
  Var v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = nullptr;
  return v;
}
Var Var::Array(VARTYPE element_type, const void* elements, ULONG count, LONG lower_bound) {
  Var v;
  SAFEARRAYBOUND bound{count, lower_bound};
  SAFEARRAY* array = SafeArrayCreate(element_type, 1, &bound);
  if (array == nullptr) throw std::runtime_error("SafeArrayCreate failed");
  if (count > 0) {
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    std::memcpy(data, elements, static_cast<size_t>(count) * SafeArrayGetElemsize(array));
    SafeArrayUnaccessData(array);
  }
  v.v_.vt = static_cast<VARTYPE>(VT_ARRAY | element_type);
  v.v_.parray = array;
  return v;
}
Var Var::Bytes(const std::vector<uint8_t>& bytes, LONG lower_bound) {
  return Array(VT_UI1, bytes.data(), static_cast<ULONG>(bytes.size()), lower_bound);
}
Var Var::StrArray(const std::vector<std::u16string>& items, LONG lower_bound) {
  Var v;
  SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), lower_bound};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
  for (size_t i = 0; i < items.size(); ++i) {
    LONG index = lower_bound + static_cast<LONG>(i);
    BSTR item = SysAllocStringLen(items[i].data(), static_cast<UINT>(items[i].size()));
    SafeArrayPutElement(array, &index, item);
    SysFreeString(item);
  }
  v.v_.vt = VT_ARRAY | VT_BSTR;
  v.v_.parray = array;
  return v;
}
Var Var::RefTo(VARIANT* target) {
  Var v;
  v.v_.vt = VT_BYREF | VT_VARIANT;
  v.v_.pvarVal = target;
  return v;
}
Var Var::Dispatch(IDispatch* object) {
  Var v;
  v.v_.vt = VT_DISPATCH;
  v.v_.pdispVal = object;
  if (object != nullptr) object->AddRef();
  return v;
}

std::string Var::str() const {
  const VARIANT* v = &v_;
  if (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  if (v->vt != VT_BSTR || v->bstrVal == nullptr) return std::string();
  return Utf8(std::u16string(v->bstrVal, SysStringLen(v->bstrVal)));
}

std::vector<uint8_t> Var::bytes() const {
  std::vector<uint8_t> out;
  if (v_.vt != (VT_ARRAY | VT_UI1) || v_.parray == nullptr) return out;
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v_.parray, 1, &lo);
  SafeArrayGetUBound(v_.parray, 1, &hi);
  // The upper bound wraps in 32 bits (an empty array at the lowest index
  // reads the highest); so does the count, exactly.
  const uint32_t count = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
  if (count == 0) return out;
  void* data = nullptr;
  SafeArrayAccessData(v_.parray, &data);
  out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + count);
  SafeArrayUnaccessData(v_.parray);
  return out;
}

LONG Var::lower_bound() const {
  LONG lo = 0;
  if ((v_.vt & VT_ARRAY) && v_.parray) SafeArrayGetLBound(v_.parray, 1, &lo);
  return lo;
}
LONG Var::upper_bound() const {
  LONG hi = 0;
  if ((v_.vt & VT_ARRAY) && v_.parray) SafeArrayGetUBound(v_.parray, 1, &hi);
  return hi;
}

VARIANT Var::release() {
  VARIANT out = v_;
  VariantInit(&v_);
  return out;
}

// --- Object ----------------------------------------------------------------------

namespace {

CallResult NullCall(const std::string& member) {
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
  if (this != &other) {
    if (dispatch_ != nullptr) dispatch_->Release();
    dispatch_ = other.dispatch_;
    other.dispatch_ = nullptr;
  }
  return *this;
}

IDispatch* Object::get() const {
  if (dispatch_ == nullptr) throw std::logic_error("the object was never made (see the creation failure above)");
  return dispatch_;
}

DISPID Object::DispId(const std::string& name) const {
  if (dispatch_ == nullptr) return DISPID_UNKNOWN;
  std::u16string wide = Utf16(name);
  LPOLESTR names[1] = {wide.data()};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(dispatch_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
  return id;
}

CallResult Object::Invoke(DISPID id, WORD flags, std::vector<VARIANT>& reversed, bool put) const {
  CallResult result;
  if (dispatch_ == nullptr) {
    ADD_FAILURE() << "call of member " << id << " on an object that was never made";
    result.hr = E_POINTER;
    return result;
  }
  DISPPARAMS params{};
  DISPID named = DISPID_PROPERTYPUT;
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  if (put) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info{};
  UINT arg_err = 0;
  VARIANT value;
  VariantInit(&value);
  result.hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &value, &info, &arg_err);
  result.value = Var();
  *result.value.get() = value;
  if (result.hr == DISP_E_EXCEPTION) {
    result.scode = info.scode;
    if (info.bstrSource) result.source = Utf8(std::u16string(info.bstrSource, SysStringLen(info.bstrSource)));
    if (info.bstrDescription)
      result.description = Utf8(std::u16string(info.bstrDescription, SysStringLen(info.bstrDescription)));
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return result;
}

CallResult Object::Call(const std::string& name, std::vector<Var*> args) const {
  if (dispatch_ == nullptr) return NullCall(name);
  DISPID id = DispId(name);
  if (id == DISPID_UNKNOWN) {
    CallResult missing;
    missing.hr = DISP_E_UNKNOWNNAME;
    return missing;
  }
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(*(*it)->get());
  return Invoke(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, reversed, false);
}

CallResult Object::Call(const std::string& name, std::initializer_list<Var> args) const {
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
  static Module module;
  return module;
}

Module::Module() {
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
  IClassFactory* factory = nullptr;
  HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, ppv);
  factory->Release();
  return hr;
}

Object Module::Create(REFCLSID clsid) {
  IDispatch* dispatch = nullptr;
  HRESULT hr = CreateRaw(clsid, nullptr, IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (FAILED(hr) || dispatch == nullptr) {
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

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t c;
    size_t extra;
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else {
      c = b & 0x07;
      extra = 3;
    }
    ++i;
    for (size_t k = 0; k < extra && i < text.size(); ++k, ++i) c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<uint8_t> Unhex(const std::string& hex) {
  std::vector<uint8_t> out;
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
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return output;
}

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
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return false;
  BSTR text = nullptr;
  info->GetDescription(&text);
  if (description) *description = text ? Utf8(std::u16string(text, SysStringLen(text))) : std::string();
  SysFreeString(text);
  text = nullptr;
  info->GetSource(&text);
  if (source) *source = text ? Utf8(std::u16string(text, SysStringLen(text))) : std::string();
  SysFreeString(text);
  // Put it back: reading must not change what the thread reports.
  SetErrorInfo(0, info);
  info->Release();
  return true;
}

std::string TempDir() {
  static std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    std::string path = made ? made : "/tmp";
    static std::string cleanup = path;
    atexit([] { std::filesystem::remove_all(cleanup); });
    return path;
  }();
  return dir;
}

std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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
  if (had_previous_) previous_ = previous;
  setenv("ORVANE_REGISTRY", store_.c_str(), 1);
}

ScopedRegistryStore::~ScopedRegistryStore() {
  if (had_previous_) {
    setenv("ORVANE_REGISTRY", previous_.c_str(), 1);
  } else {
    unsetenv("ORVANE_REGISTRY");
  }
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::remove((store_ + suffix).c_str());
}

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
