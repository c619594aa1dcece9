// The library's failure codes that the suites of the library object, the
// random generator and the disk faults check, by name.
#ifndef OV_TESTS_SUPPORT_ERROR_CODES_H
#define OV_TESTS_SUPPORT_ERROR_CODES_H

#include "ovplatform.h"

namespace ovtest::codes {

constexpr HRESULT Code(uint32_t value) { return static_cast<HRESULT>(value); }

// Values and arrays.
constexpr HRESULT kNoArray = Code(0xC2040001);
constexpr HRESULT kBufferReadFailed = Code(0xC2040008);
// Parameters of the cipher members.
constexpr HRESULT kUnknownAlgorithm = Code(0xC2050101);
constexpr HRESULT kKeyRequired = Code(0xC2050103);
constexpr HRESULT kEmptyArray = Code(0xC2050108);
constexpr HRESULT kNeedLongerSalt = Code(0xC205010E);
// The library object's data and file members.
constexpr HRESULT kEmptyInput = Code(0xC2050201);
constexpr HRESULT kOddInput = Code(0xC2050202);
constexpr HRESULT kNoOutput = Code(0xC2050203);
constexpr HRESULT kCipherRequired = Code(0xC2050204);
constexpr HRESULT kCannotOpenInput = Code(0xC2050205);
constexpr HRESULT kCannotOpenOutput = Code(0xC2050206);
constexpr HRESULT kNoFileSize = Code(0xC2050207);
constexpr HRESULT kCannotWriteLength = Code(0xC2050208);
constexpr HRESULT kCannotWrite = Code(0xC205020A);
constexpr HRESULT kCannotReadLength = Code(0xC205020C);
constexpr HRESULT kFinalBlockFailed = Code(0xC205020D);
constexpr HRESULT kSignatureMismatch = Code(0xC205020E);
// The random generator's seed file.
constexpr HRESULT kCannotSaveSeed = Code(0xC2050250);

}  // namespace ovtest::codes

#endif  // OV_TESTS_SUPPORT_ERROR_CODES_H
