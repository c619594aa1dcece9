/*
 * Calls members of automation objects by name through IDispatch. Call resolves the name with
 * DispIdOf, puts the arguments in reverse order and passes them to Invoke, which gathers the
 * HRESULT, the result value and any exception texts into one CallResult. ThreadErrorInfo is
 * separate: it reads the texts of the calling thread's error object and leaves that object in
 * place.
 */
#include "ovclient/dispatch.h"

#include <vector>

namespace ovclient {

DISPID DispIdOf(IDispatch* object, std::u16string_view name, HRESULT* hr) {
  std::u16string text(name);  // GetIDsOfNames wants a terminated string
  LPOLESTR names[1] = {reinterpret_cast<LPOLESTR>(text.data())};
  DISPID id = DISPID_UNKNOWN;
  const HRESULT got = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (hr != nullptr) *hr = got;
  return FAILED(got) ? DISPID_UNKNOWN : id;
}

CallResult Invoke(IDispatch* object, DISPID id, WORD flags, std::span<VARIANT> reversed, bool put, bool want_result) {
  CallResult result;
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  params.rgvarg = reversed.empty() ? nullptr : reversed.data();
  params.cArgs = static_cast<UINT>(reversed.size());
  // Automation wants the new value of a property put passed as a named argument,
  // DISPID_PROPERTYPUT. Named arguments come first in rgvarg, so the value is reversed[0], the
  // last argument in call order.
  if (put) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO info{};
  UINT arg_err = 0;
  VARIANT value;
  VariantInit(&value);
  result.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, want_result ? &value : nullptr, &info,
                             &arg_err);
  // Adopt takes the content over without a copy, so value must not be cleared here. With no result
  // wanted it is still the empty VARIANT from VariantInit.
  result.value = Variant::Adopt(value);
  if (result.hr == DISP_E_EXCEPTION) {
    result.scode = info.scode;
    result.source = BstrUtf8(info.bstrSource);
    result.description = BstrUtf8(info.bstrDescription);
  }
  // The caller of Invoke owns these strings. Fields the callee left alone are null from the zeroed
  // info, which SysFreeString ignores.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
  return result;
}

CallResult Call(IDispatch* object, std::u16string_view name, std::span<VARIANT* const> args, WORD flags) {
  const DISPID id = DispIdOf(object, name);
  if (id == DISPID_UNKNOWN) {
    CallResult missing;
    missing.hr = DISP_E_UNKNOWNNAME;
    return missing;
  }
  std::vector<VARIANT> reversed;
  reversed.reserve(args.size());
  // Arguments a, b, c are stored as c, b, a, the order rgvarg requires. The copies are shallow:
  // the caller's VARIANTs keep ownership and are not cleared here.
  for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
  return Invoke(object, id, flags, reversed, flags == DISPATCH_PROPERTYPUT);
}

bool ThreadErrorInfo(std::string* description, std::string* source) {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || info == nullptr) return false;
  Bstr text;
  info->GetDescription(text.out());
  if (description) *description = text.utf8();
  // out() frees the description, so it has to be converted before this call.
  info->GetSource(text.out());
  if (source) *source = text.utf8();
  // Put it back: GetErrorInfo took it from the thread.
  SetErrorInfo(0, info);
  info->Release();
  return true;
}

}  // namespace ovclient
