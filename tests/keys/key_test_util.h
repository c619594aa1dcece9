// Shared helpers of the key tests: objects created in-process and called
// late-bound, event sinks that record what they receive, and the
// independent references (the openssl command, Python's cryptography).
#ifndef OV_TESTS_KEYS_KEY_TEST_UTIL_H
#define OV_TESTS_KEYS_KEY_TEST_UTIL_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "failures.h"
#include "test_support.h"

namespace keytest {

using ovtest::CallResult;
using ovtest::ExpectFailure;
using ovtest::Object;
using ovtest::Ok;
using ovtest::Var;

// New key objects, created through the classes' creator functions and
// returned as their IDispatch.
Object NewRsa();
Object NewDsa();
Object NewDh();

// The value of a VT_BOOL result (1 for the object's "valid").
int BoolValue(const CallResult& r);

// --- References ------------------------------------------------------------------

// Writes text to a new file in the test's temporary directory; returns its path.
std::string WriteTemp(const std::string& name, const std::string& text);
std::string WriteTempBytes(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Runs keys_reference.py with the arguments (each shell-quoted) and returns
// its output without the final line break.
std::string Python(const std::vector<std::string>& args);

// The NAME=HEX lines of keys_reference.py's numbers command as a map.
std::map<std::string, std::string> PythonNumbers(const std::string& kind, const std::string& fmt,
                                                 const std::string& part, const std::string& text,
                                                 const std::string& password_hex = "-");

// Runs an openssl command line (arguments already quoted as needed); returns
// its output (stdout and stderr) and stores the exit status.
std::string OpenSsl(const std::string& arguments, int* status);

// The PEM pass-phrase key of a pass phrase, computed independently: SHA-1
// over the UTF-16LE bytes, then SHA-1 over that digest and the bytes again;
// the first 32 bytes, as hex.
std::string ReferencePassPhraseKeyHex(const std::u16string& pass_phrase);

// --- Event sinks -------------------------------------------------------------------

// One call a sink received.
struct SinkCall {
  int sink;
  DISPID id;
  WORD flags;
  LCID lcid;
  bool null_iid;
  UINT args;
  UINT named_args;
  VARTYPE vt;
  LONG value;
  bool result_given;
};

// An IDispatch sink that appends every call to a shared log. on_call, when
// set, runs inside each call (for sinks that disconnect others).
class RecordingSink final : public IDispatch {
 public:
  RecordingSink(int id, std::vector<SinkCall>* log, HRESULT answer = S_OK);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* info, UINT* arg_err) override;

  std::function<void()> on_call;
  ULONG refs() const { return refs_; }

 private:
  int id_;
  std::vector<SinkCall>* log_;
  HRESULT answer_;
  std::atomic<ULONG> refs_{1};
};

// Connects sink to object's connection point for events_iid; returns the cookie.
DWORD Connect(const Object& object, REFIID events_iid, IUnknown* sink);
HRESULT Disconnect(const Object& object, REFIID events_iid, DWORD cookie);

// The event values the sink numbered sink received, in order.
std::vector<LONG> ValuesOf(const std::vector<SinkCall>& log, int sink);

// Expects that every call in log is a proper KeyGenerationProgress event,
// that sinks 0 and 1 received the same values in the same order, sink 0
// first each time, and returns those values.
std::vector<LONG> ExpectTwoSinksInStep(const std::vector<SinkCall>& log);

}  // namespace keytest

#endif  // OV_TESTS_KEYS_KEY_TEST_UTIL_H
