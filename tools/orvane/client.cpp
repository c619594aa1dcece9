/*
 * Carries calls from the command-line tool to the library's automation objects and brings results
 * and failures back as C++ values and exceptions. Object::Create obtains an object through the
 * registry, or directly from a loaded module when the class is not registered. Calls and property
 * access then meet in Object::Invoke, which resolves the member name, passes Var arguments and
 * returns a Var or throws CallFailure. Var owns the values that cross and overwrites those marked
 * secret before they are freed. EventConnection runs the other way, passing the library's events
 * to a plain function pointer. An Apartment has to be alive on the thread while objects are in
 * use.
 */
#include "client.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "names.h"
#include "ovclient/create.h"
#include "ovclient/dispatch.h"
#include "ovclient/event_sink.h"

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

// Invoke reads this while it builds a failure's text, so it has to be set before the call;
// changing it later does not alter a failure already thrown.
bool g_verbose = false;

// --- Text --------------------------------------------------------------------

Secret& Secret::operator=(Secret&& other) noexcept {
  // Without this test a self-assignment would wipe the very value it is meant to keep.
  if (this != &other) {
    Clear();
    value_ = std::move(other.value_);
    other.Clear();
  }
  return *this;
}

void Secret::Clear() {
  // The wipe has to come before clear(), which sets the size to zero and would leave Wipe no bytes
  // to overwrite.
  Wipe(value_.data(), value_.size());
  value_.clear();
}

std::string FirstLine(std::string_view d) {
  const size_t cut = d.find_first_of("\r\n");
  // Without a line break cut is npos, and substr then takes the whole text. "Bad key  \r\nmore" is
  // cut to "Bad key  " and the loop trims it to "Bad key".
  std::string line(d.substr(0, cut));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

namespace {

std::u16string FromBstr(BSTR b) { return std::u16string(ovclient::BstrView(b)); }

// Makes a value, turning an allocation failure into the tool's own.
template <class Make>
ovclient::Variant Made(const char* what, Make make) {
  // Only std::bad_alloc is translated; another exception from make passes through unchanged.
  try {
    return make();
  } catch (const std::bad_alloc&) {
    throw ToolFailure(what);
  }
}

std::string HexCode(HRESULT hr) {
  char text[16];
  // Ten characters and the terminator fit well inside the 16 bytes. The cast gives %X the unsigned
  // value it expects, as HRESULT is signed.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// The platform's own text for a status code without error information.
std::string StatusText(HRESULT hr) {
  // Failure codes have the top bit set and are negative as HRESULT, so the switch compares them as
  // unsigned. A code not listed gives an empty text, and Invoke then shows the hexadecimal code
  // alone.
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

Var::Var(long value) : v_(ovclient::Variant::I4(static_cast<int32_t>(value))) {}

Var Var::Text(std::string_view utf8) { return Wide(Utf8ToUtf16(utf8)); }

Var Var::SecretText(const Secret& utf8) {
  // The UTF-16 form is a second copy of the secret, so it is overwritten as soon as the Var has
  // been made from it. The Var is then marked secret and has its own content wiped when it goes.
  std::u16string wide = Utf8ToUtf16(utf8.str());
  Var v = Wide(wide);
  Wipe(wide.data(), wide.size() * sizeof(char16_t));
  v.secret_ = true;
  return v;
}

Var Var::Wide(std::u16string_view text) {
  return Var(Made("out of memory", [&] { return ovclient::Variant::Str(text); }));
}

// Differs from Text(""): the type is still VT_BSTR but the pointer is null, which lets a caller
// pass "no string given", as the PKCS#12 export does for a missing friendly name.
Var Var::NullText() { return Var(ovclient::Variant::NullStr()); }

Var Var::Bytes(const void* data, size_t n) {
  return Var(Made("out of memory", [&] { return ovclient::Variant::Array(VT_UI1, data, static_cast<ULONG>(n)); }));
}

Var Var::Strings(const std::vector<std::string>& utf8) {
  std::vector<std::u16string> wide;
  wide.reserve(utf8.size());
  for (const std::string& s : utf8) wide.push_back(Utf8ToUtf16(s));
  return Var(Made("out of memory", [&] { return ovclient::Variant::StrArray(wide); }));
}

Var Var::Date(double value) { return Var(ovclient::Variant::Date(value)); }

Var Var::Object(IDispatch* object) { return Var(ovclient::Variant::Dispatch(object)); }

// The secret mark travels with the content. Clearing it in the source leaves the duty to wipe with
// the new owner.
Var::Var(Var&& other) noexcept : v_(std::move(other.v_)), secret_(other.secret_) { other.secret_ = false; }

Var& Var::operator=(Var&& other) noexcept {
  if (this != &other) {
    // The old secret has to be overwritten before the assignment below replaces it, because
    // afterwards its buffer can no longer be reached from here.
    if (secret_) v_.WipeContent();
    v_ = std::move(other.v_);
    secret_ = other.secret_;
    other.secret_ = false;
  }
  return *this;
}

Var::~Var() {
  // The destructor body runs before v_ is destroyed, so the content is overwritten while its
  // memory is still owned.
  if (secret_) v_.WipeContent();
}

using ovclient::Deref;

// Strings, direct or by reference, are read as they are, and an empty variant gives an empty
// string. Other types go through VariantChangeType, so a VT_I4 of 42 reads as "42"; what cannot be
// converted throws ToolFailure.
std::u16string Var::AsWide() const {
  const VARIANT* v = Deref(v_.get());
  if (v->vt == VT_BSTR) return FromBstr(v->bstrVal);
  if (v->vt == (VT_BYREF | VT_BSTR) && v->pbstrVal) return FromBstr(*v->pbstrVal);
  if (v->vt == VT_EMPTY) return std::u16string();
  Var text;
  // The conversion writes to a second Var, so this value keeps its type, and the temporary BSTR is
  // freed after the returned string has been built from it.
  if (FAILED(VariantChangeType(text.get(), v, 0, VT_BSTR))) throw ToolFailure("a result is not text");
  return FromBstr(text.get()->bstrVal);
}

std::string Var::AsText() const { return Utf16ToUtf8(AsWide()); }

long Var::AsLong() const {
  Var n;
  if (FAILED(VariantChangeType(n.get(), Deref(v_.get()), 0, VT_I4))) throw ToolFailure("a result is not a number");
  return n.get()->lVal;
}

double Var::AsDouble() const {
  Var n;
  if (FAILED(VariantChangeType(n.get(), Deref(v_.get()), 0, VT_R8))) throw ToolFailure("a result is not a number");
  return n.get()->dblVal;
}

// Any nonzero number counts as true, which covers both VARIANT_TRUE, stored as -1, and a plain 1.
bool Var::AsBool() const { return AsLong() != 0; }

std::vector<uint8_t> Var::AsBytes() const {
  const VARIANT* v = Deref(v_.get());
  SAFEARRAY* sa = nullptr;
  // Unlike the numeric conversions nothing is coerced here: the element type has to be VT_UI1, as
  // a direct array or by reference. A null array pointer ends in the same failure as a wrong type.
  if (v->vt == (VT_ARRAY | VT_UI1)) sa = v->parray;
  if (v->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && v->pparray) sa = *v->pparray;
  if (!sa) throw ToolFailure("a result is not a byte array");
  std::optional<std::vector<uint8_t>> bytes = ovclient::ReadBytes(sa);
  if (!bytes) throw ToolFailure("cannot read a byte array");
  return std::move(*bytes);
}

std::vector<std::string> Var::AsStrings() const {
  const VARIANT* v = Deref(v_.get());
  // Takes a direct, non-null array of BSTR; a by-reference array is refused, although AsBytes
  // accepts one.
  if (v->vt != (VT_ARRAY | VT_BSTR) || !v->parray) throw ToolFailure("a result is not an array of strings");
  std::optional<std::vector<std::string>> strings = ovclient::ReadStrings(v->parray);
  if (!strings) throw ToolFailure("cannot read an array of strings");
  return std::move(*strings);
}

IDispatch* Var::DetachObject() {
  VARIANT& v = *v_.get();
  // VT_DISPATCH and VT_UNKNOWN keep their pointers in the same union slot, so the one test of
  // pdispVal covers a null of either type.
  if (v.vt == VT_EMPTY || ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && !v.pdispVal)) return nullptr;
  IDispatch* out = nullptr;
  if (v.vt == VT_DISPATCH) {
    out = v.pdispVal;
    // Marking the variant empty hands its reference to the caller. Otherwise the Var's destructor
    // would release it as well and the caller would be left with a dangling pointer.
    v.vt = VT_EMPTY;
    v.pdispVal = nullptr;
    return out;
  }
  if (v.vt == VT_UNKNOWN) {
    // QueryInterface gives the caller a reference of its own, so VariantClear can drop the
    // variant's afterwards. If the object has no IDispatch, out stays null and control falls
    // through to the throw.
    if (FAILED(v.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&out)))) out = nullptr;
    VariantClear(&v);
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
    // The new object gains its reference before the old one is released, in case the old one was
    // what kept the new one alive.
    if (other.p_) other.p_->AddRef();
    if (p_) p_->Release();
    p_ = other.p_;
  }
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    if (p_) p_->Release();
    // The reference changes hands without touching the count, so the source has to be set to null
    // or its destructor would release it again.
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
  // GetModuleFileNameW returns the buffer size when the path did not fit, so a cut-off path is
  // treated as unknown.
  if (n == 0 || n >= std::size(path)) return std::string();
  std::u16string wide(reinterpret_cast<const char16_t*>(path), n);
  std::string utf8 = Utf16ToUtf8(wide);
  const size_t cut = utf8.find_last_of("\\/");
#else
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  // readlink writes no terminating null, so the string is built from the returned length.
  std::string utf8(path, static_cast<size_t>(n));
  const size_t cut = utf8.find_last_of('/');
#endif
  // "/usr/bin/orvane" gives "/usr/bin". An empty result means the folder is unknown, and
  // ModuleCandidates then leaves out the paths built on it.
  return cut == std::string::npos ? std::string() : utf8.substr(0, cut);
}

// The modules the tool may load itself when a class is not registered: the
// one beside the tool (a build folder, a Windows installation), the one in
// the library folder of the installation the tool belongs to, and the build
// that made the tool.
std::vector<std::string> ModuleCandidates() {
  // The order matters: LoadedModule takes the first candidate that loads and has the entry point.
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

using ovclient::GetClassObjectFn;

// The module loaded for unregistered classes; kept for the process's life,
// as objects from it may live until the end.
GetClassObjectFn LoadedModule(std::string* tried) {
  // Stored once found, so later calls return at once and leave tried untouched. A failed search is
  // not remembered and runs again on the next call.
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
    // RTLD_NOW makes a module with unresolved symbols fail here, where the next candidate can
    // still be tried, and not later in the middle of a call.
    void* m = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m) continue;
    loaded = reinterpret_cast<GetClassObjectFn>(dlsym(m, "DllGetClassObject"));
#endif
    if (loaded) return loaded;
  }
  return nullptr;
}

// Tells "the class or its module is missing", which the fallback in Create can cure, from other
// creation errors, which Create reports at once.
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
  // hr holds the outcome of whichever step failed, the name lookup or the creation, and the test
  // below treats both alike.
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
  // The fallback needs both a known class id for the name and a module; tried lists the paths so
  // that the user can see where the search went.
  if (!id || !get_class_object) {
    throw ToolFailure(progid + " is not registered and no library module was found (tried " + tried + ")");
  }
  hr = ovclient::CreateFromClassObject(get_class_object, *id, nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) throw ToolFailure("cannot create " + progid + ": " + HexCode(hr) + " " + StatusText(hr));
  return Object(object);
}

Var Object::Call(const char* member, std::vector<VARIANT*> args) const {
  return Invoke(member, DISPATCH_METHOD, std::move(args), false);
}

Var Object::Call(const char* member, std::initializer_list<Var*> args) const {
  // The Vars stay the caller's; only their addresses are collected, so they have to outlive the
  // call.
  std::vector<VARIANT*> raw;
  for (Var* a : args) raw.push_back(a->get());
  return Invoke(member, DISPATCH_METHOD, std::move(raw), false);
}

Var Object::Get(const char* property) const { return Invoke(property, DISPATCH_PROPERTYGET, {}, false); }

// The value is taken by copy-free move and dies with this call, so a secret passed here is wiped
// once the property has been set.
void Object::Put(const char* property, Var value) const {
  Invoke(property, DISPATCH_PROPERTYPUT, {value.get()}, true);
}

Var Object::Invoke(const char* member, WORD flags, std::vector<VARIANT*> args, bool put) const {
  if (!p_) throw ToolFailure(std::string("no object to call ") + member);
  const DISPID id = ovclient::DispIdOf(p_, Utf8ToUtf16(member));
  if (id == DISPID_UNKNOWN) throw ToolFailure(std::string("the library has no member ") + member);
  std::vector<VARIANT> reversed;
  // Automation expects the last argument first, so Sign(signer, digest) is passed as {digest,
  // signer}. The VARIANT copies are shallow and are not cleared here: the caller still owns the
  // contents, and a by-reference argument still points to the caller's storage.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
  ovclient::CallResult call = ovclient::Invoke(p_, id, flags, reversed, put, !put);
  if (SUCCEEDED(call.hr)) return Var(std::move(call.value));
  CallFailure failure;
  failure.member = member;
  if (call.hr == DISP_E_EXCEPTION) {
    // DISP_E_EXCEPTION says only that the member failed; the real code is in the exception
    // information. Should that code be zero, 0x80004005 takes its place so that the failure does
    // not carry a success code.
    failure.hr = call.scode != 0 ? call.scode : static_cast<HRESULT>(0x80004005);
    failure.source = std::move(call.source);
    failure.description = std::move(call.description);
  } else {
    failure.hr = call.hr;
  }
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
      // Line breaks have become spaces by now, and a run of spaces shrinks to one, so the CR LF
      // pair and any indentation cost a single blank.
      if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
      collapsed.push_back(c);
    }
    failure.text += ";" + collapsed;
  }
  throw failure;
}

// --- Events ----------------------------------------------------------------------

namespace {

// Hands the dispatch id and the first argument, as a number, to the handler.
HRESULT Forward(EventConnection::Handler handler, void* context, DISPID id, DISPPARAMS* params) {
  long argument = 0;
  if (params && params->cArgs >= 1) {
    Var n;
    // rgvarg is stored in reverse, so the first declared argument is its last element. With no
    // argument, or one that is no number, the handler gets 0.
    if (SUCCEEDED(VariantChangeType(n.get(), &params->rgvarg[params->cArgs - 1], 0, VT_I4))) argument = n.get()->lVal;
  }
  handler(context, id, argument);
  return S_OK;
}

}  // namespace

EventConnection::EventConnection(const Object& source, const char* events_interface, Handler handler,
                                 void* context) {
  const GUID* iid = EventsIdOf(events_interface);
  // Each failure in this constructor returns quietly and leaves cookie_ at zero, so a caller that
  // needs the events has to ask connected().
  if (!iid || !source) return;
  IConnectionPointContainer* container = nullptr;
  if (FAILED(source.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    return;
  }
  const HRESULT hr = container->FindConnectionPoint(*iid, &point_);
  container->Release();
  if (FAILED(hr)) {
    // Keeps the destructor from releasing a connection point that was not obtained.
    point_ = nullptr;
    return;
  }
  // The sink keeps handler and context by value as bare pointers, so what context points to has to
  // outlive the connection.
  sink_ = new ovclient::EventSink(
      *iid, [handler, context](DISPID id, WORD, DISPPARAMS* params) { return Forward(handler, context, id, params); });
  if (FAILED(point_->Advise(sink_, &cookie_))) cookie_ = 0;
}

EventConnection::~EventConnection() {
  // Unadvise comes first, while the point is still referenced, so that the source stops calling
  // the sink before this side gives up its own reference to it.
  if (point_ && cookie_) point_->Unadvise(cookie_);
  if (point_) point_->Release();
  if (sink_) sink_->Release();
}

// --- Apartment -------------------------------------------------------------------

Apartment::Apartment() { CoInitialize(nullptr); }
Apartment::~Apartment() { CoUninitialize(); }

}  // namespace orvane
