// The event suite of the Windows build, as a native client of the real
// platform: Wine's script hosts cannot connect script sinks
// (WScript.ConnectObject and WScript.CreateObject with a prefix are not
// implemented there), so this program does what such a host does. It
// creates each key class by ProgID through ole32, connects a sink to its
// connection point through IConnectionPointContainer, starts key generation
// late-bound (GetIDsOfNames and Invoke, as a script would) and counts the
// KeyGenerationProgress events. It ends with the suites' marker line.
#include <cstdio>
#include <string>
#include <vector>

#include "ovclient/dispatch.h"
#include "ovclient/event_sink.h"
#include "ovplatform.h"

namespace {

int g_passed = 0;
int g_failed = 0;

void Check(const char* name, bool ok, const std::string& detail = std::string()) {
  if (ok) {
    ++g_passed;
  } else {
    ++g_failed;
    std::printf("FAIL ov_events.exe: %s%s%s\n", name, detail.empty() ? "" : ": ", detail.c_str());
  }
}

std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(hr));
  return text;
}

using ovclient::Variant;

// What a sink received: the step of every event with dispatch id 1, and the
// count of calls that were not such an event.
struct Received {
  std::vector<LONG> steps;
  int bad = 0;
};

HRESULT Record(Received* received, DISPID id, WORD flags, DISPPARAMS* params) {
  if (id != 1 || !(flags & DISPATCH_METHOD) || !params || params->cArgs != 1) {
    ++received->bad;
    return DISP_E_MEMBERNOTFOUND;
  }
  Variant step;
  if (FAILED(VariantChangeType(step.get(), &params->rgvarg[0], 0, VT_I4))) {
    ++received->bad;
    return DISP_E_TYPEMISMATCH;
  }
  received->steps.push_back(step.get()->lVal);
  return S_OK;
}

// Calls a method by name with arguments given in declaration order.
HRESULT CallByName(IDispatch* object, const char16_t* name, std::vector<Variant> args) {
  std::vector<VARIANT*> raw;
  for (Variant& a : args) raw.push_back(a.get());
  return ovclient::Call(object, name, raw).hr;
}

struct KeyCase {
  const wchar_t* progid;
  const char* name;
  IID events;
  const char16_t* method;
  std::vector<Variant> args;  // declaration order
  LONG max_step;  // the events' steps are 0 to max_step
};

void RunKeyCase(const KeyCase& c) {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(c.progid, &clsid);
  Check((std::string(c.name) + " ProgID").c_str(), SUCCEEDED(hr), Hex(hr));
  if (FAILED(hr)) return;
  IDispatch* object = nullptr;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&object));
  Check((std::string(c.name) + " create").c_str(), SUCCEEDED(hr), Hex(hr));
  if (FAILED(hr)) return;
  IConnectionPointContainer* container = nullptr;
  hr = object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  Check((std::string(c.name) + " container").c_str(), SUCCEEDED(hr), Hex(hr));
  IConnectionPoint* point = nullptr;
  if (container) {
    // Another events interface has no point here.
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    hr = container->FindConnectionPoint(IID_IPropertyNotifySink, &none);
    Check((std::string(c.name) + " other point").c_str(), hr == CONNECT_E_NOCONNECTION && none == nullptr, Hex(hr));
    hr = container->FindConnectionPoint(c.events, &point);
    Check((std::string(c.name) + " FindConnectionPoint").c_str(), SUCCEEDED(hr) && point, Hex(hr));
  }
  if (point) {
    Received received;
    auto* sink = new ovclient::EventSink(
        c.events, [&received](DISPID id, WORD flags, DISPPARAMS* params) { return Record(&received, id, flags, params); });
    DWORD cookie = 0;
    hr = point->Advise(sink, &cookie);
    Check((std::string(c.name) + " Advise").c_str(), SUCCEEDED(hr) && cookie != 0, Hex(hr));
    hr = CallByName(object, c.method, c.args);
    Check((std::string(c.name) + " generate").c_str(), SUCCEEDED(hr), Hex(hr));
    bool in_range = true;
    for (LONG step : received.steps) in_range = in_range && step >= 0 && step <= c.max_step;
    Check((std::string(c.name) + " events arrived").c_str(), !received.steps.empty(),
          std::to_string(received.steps.size()) + " events");
    Check((std::string(c.name) + " event steps").c_str(), in_range && received.bad == 0);
    hr = point->Unadvise(cookie);
    Check((std::string(c.name) + " Unadvise").c_str(), SUCCEEDED(hr), Hex(hr));
    Check((std::string(c.name) + " sink released").c_str(), sink->references() == 1,
          std::to_string(sink->references()));
    hr = point->Unadvise(cookie);
    Check((std::string(c.name) + " second Unadvise").c_str(), hr == CONNECT_E_NOCONNECTION, Hex(hr));
    received.steps.clear();
    hr = CallByName(object, c.method, c.args);
    Check((std::string(c.name) + " no events after Unadvise").c_str(), SUCCEEDED(hr) && received.steps.empty());
    sink->Release();
    point->Release();
  }
  if (container) container->Release();
  object->Release();
}

// A class whose container has no connection points.
void RunNoPoints(const wchar_t* progid, const char* name) {
  CLSID clsid;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = CLSIDFromProgID(progid, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IConnectionPointContainer,
                          reinterpret_cast<void**>(&container));
  Check((std::string(name) + " container").c_str(), SUCCEEDED(hr), Hex(hr));
  if (!container) return;
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
  hr = container->FindConnectionPoint(IID_IDispatch, &point);
  Check((std::string(name) + " no connection point").c_str(), hr == CONNECT_E_NOCONNECTION && point == nullptr,
        Hex(hr));
  container->Release();
}

const IID kRsaEvents = {0xdb5d93fe, 0x0510, 0x4e61, {0x95, 0x8f, 0x96, 0x59, 0x0e, 0x51, 0xe5, 0x37}};
const IID kDsaEvents = {0x066df14b, 0xa12d, 0x4ed8, {0x86, 0x81, 0xd9, 0xdc, 0x97, 0x9c, 0x65, 0xe5}};
const IID kDhEvents = {0x2d143db0, 0x72c4, 0x4f97, {0x80, 0xf7, 0xf0, 0x63, 0xef, 0x72, 0xd1, 0x42}};

}  // namespace

int wmain() {
  HRESULT hr = CoInitialize(nullptr);
  Check("CoInitialize", SUCCEEDED(hr), Hex(hr));
  RunKeyCase({L"Orvane.ov_c_RSAKey", "RSA", kRsaEvents, u"GenerateKey", {Variant::I4(65537), Variant::I4(512)}, 3});
  RunKeyCase({L"Orvane.ov_c_DSAKey", "DSA", kDsaEvents, u"GenerateParameters", {Variant::I4(512), Variant::Str(u"")}, 3});
  RunKeyCase({L"Orvane.ov_c_DHKey", "DH", kDhEvents, u"GenerateParameters", {Variant::I4(512), Variant::I4(2)}, 3});
  RunNoPoints(L"Orvane.ov_c_IncrementalCipher", "IncrementalCipher");
  RunNoPoints(L"Orvane.ov_c_Stream", "Stream");
  CoUninitialize();
  std::printf("OV-SUITE ov_events.exe passed=%d failed=%d\n", g_passed, g_failed);
  return 0;
}
