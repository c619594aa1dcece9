// The library's message catalogue: the status codes its methods report
// with ReportCatalogueError (error_report.h) and the English text of each.
//
// Codes form two families: 0xC204xxxx (arrays, buffers and encodings,
// cipher processing, certificates) and 0xC205xxxx (parameter checks of
// ciphers, library functions and files, keys). Use this module to look a
// text up; to report a failure, use ReportCatalogueError.
#ifndef OV_FRAME_MESSAGE_CATALOGUE_H
#define OV_FRAME_MESSAGE_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "ovplatform.h"

namespace ov {

// --- Codes -----------------------------------------------------------------------

// CatalogueCode turns a code as written in hexadecimal (0xC2040001) into
// the HRESULT it is, without a narrowing warning at every call site.
constexpr HRESULT CatalogueCode(uint32_t value) { return static_cast<HRESULT>(value); }

// --- The table -------------------------------------------------------------------

// One catalogue entry. text is the message as stored, without the line
// break that formatting appends: "%0" ends the formatted text (and
// suppresses the line break), "%1" marks the place of the first insert.
struct CatalogueEntry {
  HRESULT code;
  const char* text;
};

// The number of entries in the catalogue.
inline constexpr size_t kCatalogueSize = 116;

// MessageCatalogue returns all entries, sorted by code (as signed values).
// The table is static data; nothing needs freeing.
std::span<const CatalogueEntry> MessageCatalogue();

// --- Formatting --------------------------------------------------------------------

// CatalogueMessage stores in *text the formatted message for code: the
// stored text followed by CR LF, or the text up to "%0" without a line
// break. "%1" is left as it stands. Returns false, leaving *text
// unchanged, when the catalogue has no entry for code.
[[nodiscard]] bool CatalogueMessage(HRESULT code, std::string* text);

// As above, with "%1" replaced by insert1 in decimal.
[[nodiscard]] bool CatalogueMessage(HRESULT code, long insert1, std::string* text);

}  // namespace ov

#endif  // OV_FRAME_MESSAGE_CATALOGUE_H
