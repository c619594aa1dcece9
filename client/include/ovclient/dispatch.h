// Late-bound calls as a script host makes them: a member's dispatch id by
// name, then IDispatch::Invoke with the arguments reversed (the last one
// first) and, for a property put, the one named argument DISPID_PROPERTYPUT.
// A failing call's error information (EXCEPINFO) is read into the result
// and freed.
#ifndef OVCLIENT_DISPATCH_H
#define OVCLIENT_DISPATCH_H

#include <span>
#include <string>
#include <string_view>

#include "ovclient/variant.h"
#include "ovplatform.h"

namespace ovclient {

// The dispatch id of the member called name, or DISPID_UNKNOWN; *hr, when
// given, receives what GetIDsOfNames returned.
DISPID DispIdOf(IDispatch* object, std::u16string_view name, HRESULT* hr = nullptr);

// What a call gave.
struct CallResult {
  HRESULT hr = S_OK;  // what Invoke returned
  SCODE scode = 0;    // the member's failure code (EXCEPINFO) when hr is DISP_E_EXCEPTION
  std::string source;       // the error source, UTF-8
  std::string description;  // the error description, UTF-8, possibly several lines
  Variant value;            // the result (empty for a put or a failure)
  // The status the member itself returned.
  HRESULT status() const { return hr == DISP_E_EXCEPTION ? scode : hr; }
};

// Invokes member id with the arguments in the order Invoke takes them (the
// last declared first). The arguments are the caller's: by-reference ones
// see what the member writes. put passes them as a property put's value;
// with want_result false, Invoke is given no result variant.
CallResult Invoke(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> reversed, bool put = false,
                  bool want_result = true);

// Looks member name up and invokes it with args in declaration order (not
// copied). An unknown name gives hr DISP_E_UNKNOWNNAME without a call.
CallResult Call(IDispatch* object, std::u16string_view name, std::span<VARIANT* const> args,
                WORD flags = DISPATCH_METHOD);

// The calling thread's error information (description and source as UTF-8);
// false when there is none. It stays set: reading it changes nothing.
bool ThreadErrorInfo(std::string* description, std::string* source);

}  // namespace ovclient

#endif  // OVCLIENT_DISPATCH_H
