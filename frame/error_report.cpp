#include "frame/error_report.h"

#include <openssl/err.h>

#include <cstdio>
#include <optional>
#include <string>

#include "frame/bstr.h"
#include "frame/text.h"
#include "os/os.h"

namespace ov {

namespace {

constexpr char kNoDescription[] = "Could not obtain description";
constexpr char kUnknownString[] = "Unknown Error";

// Releases an interface pointer when the scope ends.
template <typename T>
struct Releaser {
  T* p = nullptr;
  ~Releaser() {
    if (p != nullptr) p->Release();
  }
};

// Appends one LF-introduced line per entry of the calling thread's OpenSSL
// error queue, oldest first, and leaves the queue empty.
void AppendOpenSslErrors(std::string* description) {
  const unsigned long thread_id = static_cast<unsigned long>(ovos::CurrentThreadId());
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0;
  int flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
    char error_text[256];
    ERR_error_string_n(e, error_text, sizeof error_text);
    char formatted[512];
    int n = std::snprintf(formatted, sizeof formatted, "OpenSSL: %lu:%s:%s:%d:%s", thread_id, error_text,
                          file != nullptr ? file : "", line,
                          (flags & ERR_TXT_STRING) && data != nullptr ? data : "");
    if (n < 0) continue;
    description->push_back('\n');
    description->append(formatted);
  }
}

// Creates an error-info object; null when the runtime cannot.
ICreateErrorInfo* NewErrorInfo() {
  ICreateErrorInfo* create = nullptr;
  if (FAILED(CreateErrorInfo(&create))) return nullptr;
  return create;
}

// Installs what create holds as the calling thread's error.
void Install(ICreateErrorInfo* create) {
  Releaser<IErrorInfo> info;
  if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info.p))) && info.p != nullptr)
    SetErrorInfo(0, info.p);
}

HRESULT Report(HRESULT code, const char* source, std::optional<long> insert1) noexcept {
  if (code >= 0) return code;
  // Before any other call has a chance to change it.
  const uint32_t last_error = ovos::LastError();
  try {
    std::string description;
    bool found = insert1.has_value() ? CatalogueMessage(code, *insert1, &description)
                                     : CatalogueMessage(code, &description);
    if (!found) found = ovos::SystemMessage(static_cast<uint32_t>(code), &description);
    if (!found) description = kNoDescription;
    std::string system_text;
    if (last_error != 0 && ovos::SystemMessage(last_error, &system_text)) {
      description += "\nSystem error: ";
      description += system_text;
    }
    AppendOpenSslErrors(&description);
    std::u16string wide_description = AnsiToWide(description);
    std::u16string wide_source = source != nullptr ? AnsiToWide(source) : std::u16string();
    Releaser<ICreateErrorInfo> create{NewErrorInfo()};
    if (create.p != nullptr) {
      if (source != nullptr) create.p->SetSource(OleChars(wide_source));
      create.p->SetHelpContext(0);
      create.p->SetDescription(OleChars(wide_description));
      Install(create.p);
    }
  } catch (...) {
    // Out of memory: the code still goes back, and the queue must not carry
    // this failure's entries into the next report.
    ERR_clear_error();
  }
  return code;
}

}  // namespace

VerdictScope::VerdictScope() { ERR_clear_error(); }

bool VerdictScope::OutOfMemory() {
  bool out_of_memory = false;
  unsigned long e;
  while ((e = ERR_get_error()) != 0)
    if (ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE) out_of_memory = true;
  if (out_of_memory) ERR_raise(ERR_LIB_NONE, ERR_R_MALLOC_FAILURE);
  return out_of_memory;
}

HRESULT ReportCatalogueError(HRESULT code, const char* source) noexcept {
  return Report(code, source, std::nullopt);
}

HRESULT ReportCatalogueError(HRESULT code, const char* source, long insert1) noexcept {
  return Report(code, source, insert1);
}

HRESULT ReportResourceError(REFCLSID class_id, UINT string_id, HRESULT code) noexcept {
  if (code >= 0) return code;
  try {
    std::string text;
    if (!StringTableText(string_id, &text)) text = kUnknownString;
    std::u16string description = AnsiToWide(text);
    Releaser<ICreateErrorInfo> create{NewErrorInfo()};
    if (create.p == nullptr) return code;
    create.p->SetGUID(GUID_NULL);
    LPOLESTR prog_id = nullptr;
    if (SUCCEEDED(ProgIDFromCLSID(class_id, &prog_id))) {
      if (prog_id != nullptr) create.p->SetSource(prog_id);
      CoTaskMemFree(prog_id);
    }
    create.p->SetHelpContext(0);
    create.p->SetDescription(OleChars(description));
    Install(create.p);
  } catch (...) {
    // Out of memory: the code still goes back, without a description.
  }
  return code;
}

}  // namespace ov
