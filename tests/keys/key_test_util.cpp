/*
 * Builds key objects for the tests and provides two ways to judge them: independent reference
 * results and recorded events. The reference side writes input to temporary files, runs a Python
 * script or the openssl command through a shell, and returns text, or a map parsed from it. On the
 * event side, Connect attaches a RecordingSink to an object's connection point, and Invoke appends
 * to a log that the caller supplies and must keep alive. ValuesOf and ExpectTwoSinksInStep read
 * that log afterwards, and the cookie from Connect is what Disconnect needs.
 */
#include "key_test_util.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "in_process.h"
#include "keys/Cov_c_DHKey.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"

namespace keytest {

using ovtest::NewObject;

Object NewRsa() { return NewObject<ov::Cov_c_RSAKey>(); }
Object NewDsa() { return NewObject<ov::Cov_c_DSAKey>(); }
Object NewDh() { return NewObject<ov::Cov_c_DHKey>(); }

int BoolValue(const CallResult& r) {
  // A wrong type is recorded as a failure, but boolVal is still read and returned. The raw number
  // is kept so that a caller can tell 1 from VARIANT_TRUE, which is -1.
  EXPECT_EQ(r.value.vt(), VT_BOOL);
  return r.value.get()->boolVal;
}

// --- References ------------------------------------------------------------------

std::string WriteTemp(const std::string& name, const std::string& text) {
  std::string path = ovtest::TempDir() + "/" + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before another process is given the path. Binary mode keeps line ends as they are.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

std::string WriteTempBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
  return WriteTemp(name, std::string(bytes.begin(), bytes.end()));
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators do not skip white space, so every byte arrives. A file that cannot be
  // opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Python(const std::vector<std::string>& args) {
  std::string command =
      std::string(OV_PYTHON) + " " + ovtest::ShellQuote(std::string(OV_SOURCE_DIR) + "/tests/keys/keys_reference.py");
  for (const std::string& arg : args) command += ' ' + ovtest::ShellQuote(arg);
  int status = 0;
  // Error output is merged in, so a Python traceback shows up in the failure message below. A
  // nonzero exit does not stop the test, and the output is returned all the same.
  std::string out = ovtest::RunCommand(command + " 2>&1", &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::map<std::string, std::string> PythonNumbers(const std::string& kind, const std::string& fmt,
                                                 const std::string& part, const std::string& text,
                                                 const std::string& password_hex) {
  std::string path;
  // DER travels through the tests as hex and is decoded before it is written; other formats are
  // written as they are. The name depends only on kind and part, so a later call with the same
  // pair replaces the file.
  if (fmt == "der") {
    path = WriteTempBytes(kind + "-" + part + ".der", ovtest::Unhex(text));
  } else {
    path = WriteTemp(kind + "-" + part + ".pem", text);
  }
  std::string out = Python({"numbers", kind, fmt, part, path, password_hex});
  std::map<std::string, std::string> values;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // The split is at the first '='. A line without one, such as an error text, fails the test
    // with the whole output and ends parsing, leaving the entries read so far.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << "reference: " << out;
      break;
    }
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

std::string OpenSsl(const std::string& arguments, int* status) {
  return ovtest::RunCommand("openssl " + arguments + " 2>&1", status);
}

std::string ReferencePassPhraseKeyHex(const std::u16string& pass_phrase) {
  std::vector<uint8_t> bytes;
  // Each unit goes in low byte first, so u'A' becomes 41 00.
  for (char16_t c : pass_phrase) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  std::vector<uint8_t> d1(SHA_DIGEST_LENGTH);
  SHA1(bytes.data(), bytes.size(), d1.data());
  std::vector<uint8_t> second = d1;
  second.insert(second.end(), bytes.begin(), bytes.end());
  std::vector<uint8_t> d2(SHA_DIGEST_LENGTH);
  SHA1(second.data(), second.size(), d2.data());
  // 20 bytes of the first digest and 12 of the second make the 32-byte key.
  std::vector<uint8_t> key(d1.size() + 12);
  std::copy(d1.begin(), d1.end(), key.begin());
  std::copy_n(d2.begin(), 12, key.begin() + d1.size());
  return ovtest::Hex(key);
}

// --- Event sinks -------------------------------------------------------------------

RecordingSink::RecordingSink(int id, std::vector<SinkCall>* log, HRESULT answer)
    : id_(id), log_(log), answer_(answer) {}

// Only the two base interfaces are answered. A request for any other gets E_NOINTERFACE and a null
// pointer.
HRESULT RecordingSink::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}
ULONG RecordingSink::AddRef() { return ++refs_; }
ULONG RecordingSink::Release() {
  // The count is copied because refs_ must not be read after the delete. It starts at 1 for the
  // creator, so a sink has to be allocated with new if its count can reach zero.
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}
HRESULT RecordingSink::GetTypeInfoCount(UINT* count) {
  *count = 0;
  return S_OK;
}
HRESULT RecordingSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  *info = nullptr;
  return E_NOTIMPL;
}
HRESULT RecordingSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT RecordingSink::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* info, UINT* arg_err) {
  SinkCall call{};
  call.sink = id_;
  call.id = id;
  call.flags = flags;
  call.lcid = lcid;
  call.null_iid = IsEqualIID(riid, IID_NULL);
  call.args = params != nullptr ? params->cArgs : 0;
  call.named_args = params != nullptr ? params->cNamedArgs : 0;
  // vt and value stay zero unless there is exactly one argument. lVal is read whatever the type
  // is, so value means something only when vt is VT_I4.
  if (params != nullptr && params->cArgs == 1) {
    call.vt = params->rgvarg[0].vt;
    call.value = params->rgvarg[0].lVal;
  }
  call.result_given = result != nullptr;
  (void)info;
  (void)arg_err;
  // The call is logged before on_call runs, so a callback that disconnects sinks already finds it
  // in the log.
  log_->push_back(call);
  if (on_call) on_call();
  return answer_;
}

DWORD Connect(const Object& object, REFIID events_iid, IUnknown* sink) {
  IConnectionPointContainer* container = nullptr;
  EXPECT_EQ(object.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  // Failed lookups are reported above and end in cookie 0 instead of a null dereference.
  if (container == nullptr) return 0;
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(events_iid, &point), S_OK);
  container->Release();
  if (point == nullptr) return 0;
  DWORD cookie = 0;
  EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
  point->Release();
  return cookie;
}

// Expects an object that has a connection point for events_iid, as after a successful Connect. The
// result of Unadvise is returned unchecked so that the caller can judge it.
HRESULT Disconnect(const Object& object, REFIID events_iid, DWORD cookie) {
  IConnectionPointContainer* container = nullptr;
  object.get()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  IConnectionPoint* point = nullptr;
  container->FindConnectionPoint(events_iid, &point);
  container->Release();
  HRESULT hr = point->Unadvise(cookie);
  point->Release();
  return hr;
}

std::vector<LONG> ValuesOf(const std::vector<SinkCall>& log, int sink) {
  std::vector<LONG> values;
  for (const SinkCall& call : log)
    if (call.sink == sink) values.push_back(call.value);
  return values;
}

std::vector<LONG> ExpectTwoSinksInStep(const std::vector<SinkCall>& log) {
  for (const SinkCall& call : log) {
    EXPECT_EQ(call.id, 1);
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.lcid, 0x400u);
    EXPECT_TRUE(call.null_iid);
    EXPECT_EQ(call.args, 1u);
    EXPECT_EQ(call.named_args, 0u);
    EXPECT_EQ(call.vt, VT_I4);
    EXPECT_GE(call.value, 0);
    EXPECT_LE(call.value, 3);
  }
  EXPECT_EQ(log.size() % 2, 0u);
  // Calls are taken in pairs: sinks 0, 1, 0, 1 with values 0, 0, 1, 1 pass and return {0, 1}. The
  // bound i + 1 keeps a log of odd length from being read past its end.
  for (size_t i = 0; i + 1 < log.size(); i += 2) {
    EXPECT_EQ(log[i].sink, 0) << i;
    EXPECT_EQ(log[i + 1].sink, 1) << i;
    EXPECT_EQ(log[i].value, log[i + 1].value) << i;
  }
  return ValuesOf(log, 0);
}

}  // namespace keytest
