// The tool's side of the automation boundary: creating the library's classes
// by ProgID (falling back to the module beside the tool), calling their
// members late-bound by name, and the values that cross.
//
// Every failure of a call is thrown as CallFailure, carrying the library's
// own code, source and description; the command layer turns it into one
// line on standard error and exit status 1. Usage errors are UsageError
// (exit status 2).
#ifndef ORVANE_TOOL_CLIENT_H
#define ORVANE_TOOL_CLIENT_H

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ovplatform.h"

namespace orvane {

// --- Errors ------------------------------------------------------------------

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failed operation that is not the library's (a file the tool reads, a
// refused pass phrase).
struct ToolFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CallFailure : std::exception {
  HRESULT hr = S_OK;
  std::string member;       // the member the tool called
  std::string source;       // the error source the library recorded
  std::string description;  // its description, possibly several lines
  std::string text;         // one line for the user
  const char* what() const noexcept override { return text.c_str(); }
};

// --- Text --------------------------------------------------------------------

// UTF-8 <-> UTF-16 by the runtime's codec (the platform's on Windows): bad
// input becomes U+FFFD, on Linux one per maximal ill-formed subsequence or
// unpaired surrogate.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Overwrites a buffer that held a secret, in a way the compiler keeps.
void Wipe(void* data, size_t n);

// A string that is wiped when it goes away: pass phrases and plain text.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { other.Clear(); }
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Clear(); }
  void Clear();
  const std::string& str() const { return value_; }
  std::string& mutable_str() { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

// --- Values --------------------------------------------------------------------

// An owned VARIANT.
class Var {
 public:
  Var() { VariantInit(&v_); }
  Var(long value);                        // VT_I4
  static Var Text(std::string_view utf8);  // VT_BSTR
  static Var SecretText(const Secret& utf8);  // VT_BSTR, wiped on destruction
  static Var Wide(std::u16string_view text);
  static Var NullText();                  // VT_BSTR holding a null BSTR
  static Var Bytes(const void* data, size_t n);  // VT_ARRAY | VT_UI1, lower bound 0
  static Var Strings(const std::vector<std::string>& utf8);  // VT_ARRAY | VT_BSTR
  static Var Date(double value);          // VT_DATE
  static Var Object(IDispatch* object);   // VT_DISPATCH, adds a reference
  Var(const Var&) = delete;
  Var& operator=(const Var&) = delete;
  Var(Var&& other) noexcept;
  Var& operator=(Var&& other) noexcept;
  ~Var();

  // Marks the value as secret: its text is overwritten when it goes.
  Var& Sensitive() {
    secret_ = true;
    return *this;
  }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARTYPE vt() const { return v_.vt; }

  // Conversions of a result; each throws ToolFailure on a value of another kind.
  std::string AsText() const;
  std::u16string AsWide() const;
  long AsLong() const;
  double AsDouble() const;
  bool AsBool() const;
  std::vector<uint8_t> AsBytes() const;
  std::vector<std::string> AsStrings() const;
  IDispatch* DetachObject();  // the caller owns the reference; null for an empty result

 private:
  VARIANT v_;
  bool secret_ = false;
};

// --- Objects -----------------------------------------------------------------

// An IDispatch reference, called late-bound by member name as a script does.
class Object {
 public:
  Object() = default;
  explicit Object(IDispatch* adopt) : p_(adopt) {}
  Object(const Object& other);
  Object& operator=(const Object& other);
  Object(Object&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Object& operator=(Object&& other) noexcept;
  ~Object();

  // Creates the class named coclass ("ov_c_Library"): by its ProgID through
  // the registry, else from the module installed beside the tool or the
  // build's own module. Throws ToolFailure when neither works.
  static Object Create(const char* coclass);

  // Calls a method with arguments in declaration order; [out] parameters are
  // passed as by-reference variants the caller owns.
  Var Call(const char* member, std::vector<VARIANT*> args = {}) const;
  Var Call(const char* member, std::initializer_list<Var*> args) const;
  Var Get(const char* property) const;
  void Put(const char* property, Var value) const;

  IDispatch* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Var Invoke(const char* member, WORD flags, std::vector<VARIANT*> args, bool put) const;
  IDispatch* p_ = nullptr;
};

// Connects a handler to an object's events interface (by its name in the
// type library, "_Iov_c_RSAKeyEvents") for the life of the connection; the
// handler receives the dispatch id and the first argument as a number.
class EventConnection {
 public:
  using Handler = void (*)(void* context, DISPID id, long argument);
  EventConnection(const Object& source, const char* events_interface, Handler handler, void* context);
  ~EventConnection();
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;
  bool connected() const { return cookie_ != 0; }

 private:
  class Sink;
  Sink* sink_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

// The calling thread's part of the platform's object runtime.
class Apartment {
 public:
  Apartment();
  ~Apartment();
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
};

// The first line of a description, without its trailing blanks.
std::string FirstLine(std::string_view description);

// Set by --verbose: failures print every line of the library's description.
extern bool g_verbose;

}  // namespace orvane

#endif  // ORVANE_TOOL_CLIENT_H
