#include "client.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "names.h"

#if defined(_WIN32)
#include <windows.h>
#include <climits>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "utf/utf_codec.h"
#endif

namespace orvane {

bool g_verbose = false;

// --- Text --------------------------------------------------------------------

#if defined(_WIN32)
// The platform's own UTF-8 converter, as the library's Windows build uses
// the platform's for its texts.
std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  if (s.empty()) return out;
  if (s.size() > static_cast<size_t>(INT_MAX)) throw ToolFailure("text too long to convert");
  const int length = static_cast<int>(s.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  if (s.empty()) return out;
  if (s.size() > static_cast<size_t>(INT_MAX) / 3) throw ToolFailure("text too long to convert");
  const int length = static_cast<int>(s.size());
  const auto* wide = reinterpret_cast<const wchar_t*>(s.data());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}
#else
std::u16string Utf8ToUtf16(std::string_view s) { return ovrt::Utf16FromUtf8(s); }

std::string Utf16ToUtf8(std::u16string_view s) { return ovrt::Utf8FromUtf16(s); }
#endif

void Wipe(void* data, size_t n) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (n--) *p++ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Clear();
    value_ = std::move(other.value_);
    other.Clear();
  }
  return *this;
}

void Secret::Clear() {
  Wipe(value_.data(), value_.size());
  value_.clear();
}

std::string FirstLine(std::string_view d) {
  const size_t cut = d.find_first_of("\r\n");
  std::string line(d.substr(0, cut));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

namespace {

BSTR AllocWide(std::u16string_view text) {
  BSTR b = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  if (!b) throw ToolFailure("out of memory");
  return b;
}

std::u16string FromBstr(BSTR b) {
  if (!b) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

std::string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The platform's own text for a status code without error information.
std::string StatusText(HRESULT hr) {
  switch (static_cast<uint32_t>(hr)) {
    case 0x80070057: return "The parameter is incorrect.";
    case 0x8007000E: return "Not enough memory resources are available to complete this operation.";
    case 0x80004005: return "Unspecified error";
    case 0x8000FFFF: return "Catastrophic failure";
    case 0x80020006: return "Unknown name.";
    case 0x80020005: return "Type mismatch.";
    case 0x8002000E: return "Invalid number of parameters.";
    case 0x80040154: return "Class not registered";
    case 0x800401F3: return "Invalid class string";
    default: return "";
  }
}

}  // namespace

// --- Var -----------------------------------------------------------------------

Var::Var(long value) {
  VariantInit(&v_);
  v_.vt = VT_I4;
  v_.lVal = static_cast<LONG>(value);
}

Var Var::Text(std::string_view utf8) { return Wide(Utf8ToUtf16(utf8)); }

Var Var::SecretText(const Secret& utf8) {
  std::u16string wide = Utf8ToUtf16(utf8.str());
  Var v = Wide(wide);
  Wipe(wide.data(), wide.size() * sizeof(char16_t));
  v.secret_ = true;
  return v;
}

Var Var::Wide(std::u16string_view text) {
  Var v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = AllocWide(text);
  return v;
}

Var Var::NullText() {
  Var v;
  v.v_.vt = VT_BSTR;
  v.v_.bstrVal = nullptr;
  return v;
}

Var Var::Bytes(const void* data, size_t n) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(n));
  if (!sa) throw ToolFailure("out of memory");
  void* p = nullptr;
  if (n > 0) {
    if (FAILED(SafeArrayAccessData(sa, &p))) {
      SafeArrayDestroy(sa);
      throw ToolFailure("cannot fill an array");
    }
    std::memcpy(p, data, n);
    SafeArrayUnaccessData(sa);
  }
  Var v;
  v.v_.vt = VT_ARRAY | VT_UI1;
  v.v_.parray = sa;
  return v;
}

Var Var::Strings(const std::vector<std::string>& utf8) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(utf8.size()));
  if (!sa) throw ToolFailure("out of memory");
  for (size_t i = 0; i < utf8.size(); ++i) {
    LONG index = static_cast<LONG>(i);
    BSTR b = AllocWide(Utf8ToUtf16(utf8[i]));
    const HRESULT hr = SafeArrayPutElement(sa, &index, b);  // copies the string
    SysFreeString(b);
    if (FAILED(hr)) {
      SafeArrayDestroy(sa);
      throw ToolFailure("cannot fill an array");
    }
  }
  Var v;
  v.v_.vt = VT_ARRAY | VT_BSTR;
  v.v_.parray = sa;
  return v;
}

Var Var::Date(double value) {
  Var v;
  v.v_.vt = VT_DATE;
  v.v_.date = value;
  return v;
}

Var Var::Object(IDispatch* object) {
  Var v;
  v.v_.vt = VT_DISPATCH;
  v.v_.pdispVal = object;
  if (object) object->AddRef();
  return v;
}

Var::Var(Var&& other) noexcept : v_(other.v_), secret_(other.secret_) {
  VariantInit(&other.v_);
  other.secret_ = false;
}

Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    this->~Var();
    v_ = other.v_;
    secret_ = other.secret_;
    VariantInit(&other.v_);
    other.secret_ = false;
  }
  return *this;
}

Var::~Var() {
  if (secret_ && v_.vt == VT_BSTR && v_.bstrVal) Wipe(v_.bstrVal, SysStringByteLen(v_.bstrVal));
  if (secret_ && v_.vt == (VT_ARRAY | VT_UI1) && v_.parray) {
    void* p = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(v_.parray, &p))) {
      Wipe(p, static_cast<size_t>(v_.parray->rgsabound[0].cElements));
      SafeArrayUnaccessData(v_.parray);
    }
  }
  VariantClear(&v_);
}

namespace {

const VARIANT* Deref(const VARIANT* v) {
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) return v->pvarVal;
  return v;
}

}  // namespace

std::u16string Var::AsWide() const {
  const VARIANT* v = Deref(&v_);
  if (v->vt == VT_BSTR) return FromBstr(v->bstrVal);
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) return FromBstr(*v->pbstrVal);
  if (v->vt == VT_EMPTY) return std::u16string();
  Var text;
  if (FAILED(VariantChangeType(text.get(), v, 0, VT_BSTR))) throw ToolFailure("a result is not text");
  return FromBstr(text.get()->bstrVal);
}

std::string Var::AsText() const { return Utf16ToUtf8(AsWide()); }

long Var::AsLong() const {
  Var n;
  if (FAILED(VariantChangeType(n.get(), Deref(&v_), 0, VT_I4))) throw ToolFailure("a result is not a number");
  return n.get()->lVal;
}

double Var::AsDouble() const {
  Var n;
  if (FAILED(VariantChangeType(n.get(), Deref(&v_), 0, VT_R8))) throw ToolFailure("a result is not a number");
  return n.get()->dblVal;
}

bool Var::AsBool() const { return AsLong() != 0; }

std::vector<uint8_t> Var::AsBytes() const {
  const VARIANT* v = Deref(&v_);
  SAFEARRAY* sa = nullptr;
  if (v->vt == (VT_ARRAY | VT_UI1)) sa = v->parray;
  if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray) sa = *v->pparray;
  if (!sa) throw ToolFailure("a result is not a byte array");
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi))) {
    throw ToolFailure("cannot read a byte array");
  }
  std::vector<uint8_t> out(hi >= lo ? static_cast<size_t>(hi - lo + 1) : 0);
  if (!out.empty()) {
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(sa, &p))) throw ToolFailure("cannot read a byte array");
    std::memcpy(out.data(), p, out.size());
    SafeArrayUnaccessData(sa);
  }
  return out;
}

std::vector<std::string> Var::AsStrings() const {
  const VARIANT* v = Deref(&v_);
  if (v->vt != (VT_ARRAY | VT_BSTR) || !v->parray) throw ToolFailure("a result is not an array of strings");
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(v->parray, 1, &lo);
  SafeArrayGetUBound(v->parray, 1, &hi);
  std::vector<std::string> out;
  for (LONG i = lo; i <= hi; ++i) {
    BSTR b = nullptr;
    if (FAILED(SafeArrayGetElement(v->parray, &i, &b))) throw ToolFailure("cannot read an array of strings");
    out.push_back(Utf16ToUtf8(FromBstr(b)));
    SysFreeString(b);
  }
  return out;
}

IDispatch* Var::DetachObject() {
  if (v_.vt == VT_EMPTY || ((v_.vt == VT_DISPATCH || v_.vt == VT_UNKNOWN) && !v_.pdispVal)) return nullptr;
  IDispatch* out = nullptr;
  if (v_.vt == VT_DISPATCH) {
    out = v_.pdispVal;
    v_.vt = VT_EMPTY;
    v_.pdispVal = nullptr;
    return out;
  }
  if (v_.vt == VT_UNKNOWN) {
    if (FAILED(v_.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out)))) out = nullptr;
    VariantClear(&v_);
    if (out) return out;
  }
  throw ToolFailure("a result is not an object");
}

// --- Object ----------------------------------------------------------------------

Object::Object(const Object& other) : p_(other.p_) {
  if (p_) p_->AddRef();
}

Object& Object::operator=(const Object& other) {
  if (this != &other) {
    if (other.p_) other.p_->AddRef();
    if (p_) p_->Release();
    p_ = other.p_;
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    if (p_) p_->Release();
    p_ = other.p_;
    other.p_ = nullptr;
  }
  return *this;
}

Object::~Object() {
  if (p_) p_->Release();
}

namespace {

#if defined(_WIN32)
constexpr char kModuleName[] = "OrvaneLib.dll";
#else
constexpr char kModuleName[] = "libOrvaneLib.so";
#endif

std::string ToolDirectory() {
#if defined(_WIN32)
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return std::string();
  std::u16string wide(reinterpret_cast<const char16_t*>(path), n);
  std::string utf8 = Utf16ToUtf8(wide);
  const size_t cut = utf8.find_last_of("\\/");
#else
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  std::string utf8(path, static_cast<size_t>(n));
  const size_t cut = utf8.find_last_of('/');
#endif
  return cut == std::string::npos ? std::string() : utf8.substr(0, cut);
}

// The modules the tool may load itself when a class is not registered: the
// one beside the tool (a build folder, a Windows installation), the one in
// the library folder of the installation the tool belongs to, and the build
// that made the tool.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> out;
  const std::string dir = ToolDirectory();
  if (!dir.empty()) {
    out.push_back(dir + "/" + kModuleName);
#if defined(ORVANE_TOOL_LIBDIR_FROM_BINDIR)
    out.push_back(dir + "/" ORVANE_TOOL_LIBDIR_FROM_BINDIR "/" + kModuleName);
#endif
  }
#if defined(ORVANE_TOOL_BUILD_MODULE)
  out.push_back(ORVANE_TOOL_BUILD_MODULE);
#endif
  return out;
}

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

// The module loaded for unregistered classes; kept for the process's life,
// as objects from it may live until the end.
GetClassObjectFn LoadedModule(std::string* tried) {
  static GetClassObjectFn loaded = nullptr;
  if (loaded) return loaded;
  for (const std::string& path : ModuleCandidates()) {
    if (!tried->empty()) *tried += ", ";
    *tried += path;
#if defined(_WIN32)
    std::u16string wide = Utf8ToUtf16(path);
    HMODULE m = LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    if (!m) continue;
    loaded = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m, "DllGetClassObject")));
#else
    if (access(path.c_str(), R_OK) != 0) continue;
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) continue;
    loaded = reinterpret_cast<GetClassObjectFn>(dlsym(m, "DllGetClassObject"));
#endif
    if (loaded) return loaded;
  }
  return nullptr;
}

bool NotRegistered(HRESULT hr) {
  return hr == REGDB_E_CLASSNOTREG || hr == CO_E_CLASSSTRING || static_cast<uint32_t>(hr) == 0x80070002 ||
         static_cast<uint32_t>(hr) == 0x8007007E;  // module file or entry missing
}

}  // namespace

Object Object::Create(const char* coclass) {
  const std::string progid = std::string("Orvane.") + coclass;
  std::u16string wide = Utf8ToUtf16(progid);
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(reinterpret_cast<LPCOLESTR>(wide.c_str()), &clsid);
  IDispatch* object = nullptr;
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
    if (SUCCEEDED(hr)) return Object(object);
  }
  if (!NotRegistered(hr)) {
    throw ToolFailure("cannot create " + progid + ": " + HexCode(hr) + " " + StatusText(hr));
  }
  const GUID* id = ClassIdOf(coclass);
  std::string tried;
  GetClassObjectFn get_class_object = LoadedModule(&tried);
  if (!id || !get_class_object) {
    throw ToolFailure(progid + " is not registered and no library module was found (tried " + tried + ")");
  }
  IClassFactory* factory = nullptr;
  hr = get_class_object(*id, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) {
    hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
    factory->Release();
  }
  if (FAILED(hr)) throw ToolFailure("cannot create " + progid + ": " + HexCode(hr) + " " + StatusText(hr));
  return Object(object);
}

Var Object::Call(const char* member, std::vector<VARIANT*> args) const {
  return Invoke(member, DISPATCH_METHOD, std::move(args), false);
}

Var Object::Call(const char* member, std::initializer_list<Var*> args) const {
  std::vector<VARIANT*> raw;
  for (Var* a : args) raw.push_back(a->get());
  return Invoke(member, DISPATCH_METHOD, std::move(raw), false);
}

Var Object::Get(const char* property) const { return Invoke(property, DISPATCH_PROPERTYGET, {}, false); }

void Object::Put(const char* property, Var value) const {
  Invoke(property, DISPATCH_PROPERTYPUT, {value.get()}, true);
}

Var Object::Invoke(const char* member, WORD flags, std::vector<VARIANT*> args, bool put) const {
  if (!p_) throw ToolFailure(std::string("no object to call ") + member);
  std::u16string wide = Utf8ToUtf16(member);
  LPOLESTR name = reinterpret_cast<LPOLESTR>(wide.data());
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = p_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) throw ToolFailure(std::string("the library has no member ") + member);
  // Arguments go in reverse order, as the platform passes them.
  std::vector<VARIANT> reversed;
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), put ? &named : nullptr, static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  EXCEPINFO info;
  std::memset(&info, 0, sizeof info);
  Var result;
  UINT bad_arg = 0;
  hr = p_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : result.get(), &info, &bad_arg);
  if (SUCCEEDED(hr)) return result;
  CallFailure failure;
  failure.member = member;
  if (hr == DISP_E_EXCEPTION) {
    failure.hr = info.scode != 0 ? info.scode : static_cast<HRESULT>(0x80004005);
    failure.source = Utf16ToUtf8(FromBstr(info.bstrSource));
    failure.description = Utf16ToUtf8(FromBstr(info.bstrDescription));
  } else {
    failure.hr = hr;
  }
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  std::string text = FirstLine(failure.description);
  if (text.empty()) text = StatusText(failure.hr);
  failure.text = HexCode(failure.hr) + (text.empty() ? "" : " " + text);
  if (!failure.source.empty()) failure.text += " [" + failure.source + "]";
  if (g_verbose && failure.description.find_first_of("\r\n") != std::string::npos) {
    std::string rest = failure.description.substr(failure.description.find_first_of("\r\n"));
    for (char& c : rest) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    std::string collapsed;
    for (char c : rest) {
      if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed.push_back(c);
    }
    failure.text += ";" + collapsed;
  }
  throw failure;
}

// --- Events ----------------------------------------------------------------------

class EventConnection::Sink final : public IDispatch {
 public:
  Sink(const IID& events, Handler handler, void* context) : events_(events), handler_(handler), context_(context) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, events_)) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    long argument = 0;
    if (params && params->cArgs >= 1) {
      VARIANT n;
      VariantInit(&n);
      if (SUCCEEDED(VariantChangeType(&n, &params->rgvarg[params->cArgs - 1], 0, VT_I4))) argument = n.lVal;
      VariantClear(&n);
    }
    handler_(context_, id, argument);
    return S_OK;
  }

 private:
  IID events_;
  Handler handler_;
  void* context_;
  ULONG refs_ = 1;
};

EventConnection::EventConnection(const Object& source, const char* events_interface, Handler handler,
                                 void* context) {
  const GUID* iid = EventsIdOf(events_interface);
  if (!iid || !source) return;
  IConnectionPointContainer* container = nullptr;
  if (FAILED(source.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    return;
  }
  const HRESULT hr = container->FindConnectionPoint(*iid, &point_);
  container->Release();
  if (FAILED(hr)) {
    point_ = nullptr;
    return;
  }
  sink_ = new Sink(*iid, handler, context);
  if (FAILED(point_->Advise(sink_, &cookie_))) cookie_ = 0;
}

EventConnection::~EventConnection() {
  if (point_ && cookie_) point_->Unadvise(cookie_);
  if (point_) point_->Release();
  if (sink_) sink_->Release();
}

// --- Apartment -------------------------------------------------------------------

Apartment::Apartment() { CoInitialize(nullptr); }
Apartment::~Apartment() { CoUninitialize(); }

}  // namespace orvane
