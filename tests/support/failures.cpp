#include "failures.h"

#include <gtest/gtest.h>

#include "frame/message_catalogue.h"

namespace ovtest {

std::string CatalogueText(HRESULT code) {
  std::string text;
  if (ov::CatalogueMessage(code, &text)) return text;
  switch (code) {
    case E_INVALIDARG:
      return "The parameter is incorrect.\r\n";
    default:
      return std::string();  // any system text
  }
}

void ExpectFailure(const CallResult& r, HRESULT code, const std::string& source, const std::string& where) {
  EXPECT_EQ(r.hr, DISP_E_EXCEPTION) << where;
  EXPECT_EQ(static_cast<uint32_t>(r.status()), static_cast<uint32_t>(code)) << where << ": " << r.description;
  EXPECT_EQ(r.source, source) << where;
  const std::string text = CatalogueText(code);
  EXPECT_EQ(r.description.substr(0, text.size()), text) << where << ": " << r.description;
}

std::string Ok(const CallResult& r, const std::string& where) {
  EXPECT_EQ(r.hr, S_OK) << where << ": " << r.description;
  return r.value.str();
}

void ExpectFailures(std::vector<FailureCase>& cases) {
  for (FailureCase& c : cases) {
    std::vector<Var*> args;
    for (Var& v : c.args) args.push_back(&v);
    ExpectFailure(c.object->Call(c.method, args), c.code.value, c.source, c.name != nullptr ? c.name : c.method);
  }
}

}  // namespace ovtest
