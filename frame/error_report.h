// Error reporting: how a failing method tells its caller what went wrong.
//
// A method returns a status code; for a failure it first sets the calling
// thread's error description (an error-info object the runtime hands to
// the client) through one of the two reporters below, and returns what the
// reporter returns. The hash objects use ReportResourceError with texts of
// the string table; every other class uses ReportCatalogueError with the
// message catalogue. Both return their code unchanged, so a method can
// write `return ReportCatalogueError(code, "Cov_c_Cipher::EncryptBLOB()");`.
//
// Error descriptions and OpenSSL's error queue are per thread, so a
// description always tells of the calling thread's own failure. Neither
// reporter throws.
#ifndef OV_FRAME_ERROR_REPORT_H
#define OV_FRAME_ERROR_REPORT_H

#include "frame/message_catalogue.h"
#include "frame/string_table.h"
#include "ovplatform.h"

namespace ov {

// --- Catalogue errors ---------------------------------------------------------

// ReportCatalogueError sets the calling thread's error description for
// code and returns code.
//
// A code that is not negative is returned at once: the previous error
// description, the last system error and OpenSSL's error queue are left as
// they were. Otherwise the description is built, in this order, from:
//   - the catalogue text for code (see CatalogueMessage), else the system's
//     text for it (E_INVALIDARG gives "The parameter is incorrect." with
//     CR LF), else "Could not obtain description";
//   - when the thread's last system error (read before anything else) is
//     not 0 and the system has a text for it: LF, "System error: ", text;
//   - for each entry of the thread's OpenSSL error queue, oldest first: LF
//     and "OpenSSL: <thread id>:<error string>:<file>:<line>:<data>", where
//     data is the entry's text data or empty. The queue is left empty.
// The source is source (narrow text in the system code page, for example
// "Cov_c_Cipher::EncryptBLOB()") when it is not null; the help context is 0
// and the GUID the null GUID. If the error-info object cannot be created,
// code is still returned and no description is set.
//
// WARNING: the description is not bounded; every queued OpenSSL error adds
// a line (each line is cut at 511 bytes).
HRESULT ReportCatalogueError(HRESULT code, const char* source) noexcept;

// As above, with "%1" of the catalogue text replaced by insert1 in decimal.
HRESULT ReportCatalogueError(HRESULT code, const char* source, long insert1) noexcept;

// --- String-table errors --------------------------------------------------------

// ReportResourceError sets the calling thread's error description to text
// number string_id of the string table ("Unknown Error" when there is
// none), with the ProgID registered for class_id as the source when the
// runtime knows one (else no source), and returns code. A code that is not
// negative is returned without touching the description. Appends no system
// error and leaves OpenSSL's error queue untouched.
HRESULT ReportResourceError(REFCLSID class_id, UINT string_id, HRESULT code) noexcept;

// --- Verdicts -------------------------------------------------------------------------
// VerdictScope wraps a check whose refusal is an answer ("not valid"), not
// a failure. It starts from an empty OpenSSL error queue (what earlier,
// successful steps left there is stale). OutOfMemory then empties the queue
// of what the check queued and returns true when an allocation failed
// meanwhile: the answer is then no answer, and one allocation-failure entry
// is queued again for the caller's report.
class VerdictScope {
 public:
  VerdictScope();
  [[nodiscard]] bool OutOfMemory();
};

}  // namespace ov

#endif  // OV_FRAME_ERROR_REPORT_H
