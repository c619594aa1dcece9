// Failures as a late-bound caller sees them: the error code, the source the
// error object names, and a description that starts with the catalogue text
// of the code; and a runner for tables of calls that must fail, which names
// the row that did not.
#ifndef OV_TESTS_SUPPORT_FAILURES_H
#define OV_TESTS_SUPPORT_FAILURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "ovplatform.h"
#include "test_support.h"

namespace ovtest {

// The text a failure description with code starts with: the catalogue's, or
// for the system codes the library passes on, the system's ("" when any
// system text will do).
std::string CatalogueText(HRESULT code);

// Expects that r failed with code, the error source source, and a
// description that starts with CatalogueText(code); where names the call.
void ExpectFailure(const CallResult& r, HRESULT code, const std::string& source, const std::string& where);

// A successful string result (the failure's description when it is not).
std::string Ok(const CallResult& r, const std::string& where);

// An error code as tables write it: a hexadecimal literal or an HRESULT.
struct FailureCode {
  constexpr FailureCode(uint32_t value) : value(static_cast<HRESULT>(value)) {}  // NOLINT: implicit on purpose
  constexpr FailureCode(HRESULT value) : value(value) {}                         // NOLINT: implicit on purpose
  HRESULT value;
};

// One call that must fail: object.method(args) with code from source. The
// row is named by name, or by method when name is null.
struct FailureCase {
  const char* name;
  const Object* object;
  const char* method;
  std::vector<Var> args;
  FailureCode code;
  const char* source;
};

// Makes every call of the table and expects each to fail as its row says.
void ExpectFailures(std::vector<FailureCase>& cases);

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_FAILURES_H
