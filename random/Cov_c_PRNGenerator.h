// ov_c_PRNGenerator: the client's door to the process-wide random generator
// (random/prng_state.h). Objects hold no state: every method works on the
// one generator and its settings, so all objects behave as one.
//
// The static members are the operations behind the methods; the library
// object's GetRandomBytes calls sGetRandomBytes too. They report failures
// with ReportCatalogueError under their own sources and return the code.
#ifndef OV_RANDOM_COV_C_PRNGENERATOR_H
#define OV_RANDOM_COV_C_PRNGENERATOR_H

#include <span>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"

namespace ov {

class Cov_c_PRNGenerator final : public ComObject<Cov_c_PRNGenerator, RefCounting::kAtomic, Iov_c_PRNGenerator,
                                                  ISupportErrorInfo, IConnectionPointContainer> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_PRNGenerator; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE GetRandomBytes(LONG numBytes, SAFEARRAY** byteArray) override;
  HRESULT STDMETHODCALLTYPE LoadFile(BSTR randFile) override;
  HRESULT STDMETHODCALLTYPE SaveToFile(BSTR randFile) override;
  HRESULT STDMETHODCALLTYPE Seed(VARIANT data) override;
  HRESULT STDMETHODCALLTYPE put_SeedUpdateFrequency(SHORT newVal) override;

  // --- Operations ---

  // The size of a seed file.
  static constexpr size_t kSeedFileSize = 1024;

  // Creates a byte array of numBytes random bytes (numBytes taken as an
  // unsigned count) with the array start index as lower bound into *out.
  // numBytes 0 gives an empty array. Fails with 0xC2040001 when the array
  // cannot be created (a negative numBytes too; *out stays null), 0xC2040002
  // when its data cannot be accessed, E_FAIL when the generator refuses the
  // draw (the unfilled array is destroyed, *out null) and E_POINTER for a
  // null out. The caller must release *out with SafeArrayDestroy (or hand it
  // to the client).
  [[nodiscard]] static HRESULT sGetRandomBytes(LONG numBytes, SAFEARRAY** out);

  // Mixes all bytes of the file into the generator, 2048 at a time. Fails
  // with E_INVALIDARG for an absent or empty name, 0xC2050205 when the file
  // cannot be opened (a directory neither), 0xC2050209 on a read error.
  [[nodiscard]] static HRESULT sLoadFile(BSTR randFile);

  // Writes kSeedFileSize fresh random bytes to the file, created readable and
  // writable by its owner only. The bytes replace an existing file's only
  // once they are complete (frame/output_file.h), so a failed save leaves an
  // existing seed file intact, and the file keeps its mode and owner. Fails with E_INVALIDARG for an
  // absent or empty name, 0xC2050206 when the file cannot be created (or is
  // a directory or a file without write access), E_FAIL when the generator
  // refuses the draw, 0xC2050250 when writing or replacing fails.
  [[nodiscard]] static HRESULT sSaveToFile(BSTR randFile);

  // Mixes the bytes of a value into the generator: 1, 2, 4 or 8 bytes of the
  // integer, boolean, floating-point, currency, date and error types, the
  // UTF-16 code units of a string, the element bytes of an array's first
  // dimension. A reference to a variant is followed once, and a value held
  // by reference is read through it. Any other type, an unusable array, and
  // no bytes at all (an empty string or array) give E_INVALIDARG.
  [[nodiscard]] static HRESULT sSeed(const VARIANT& data);
};

}  // namespace ov

#endif  // OV_RANDOM_COV_C_PRNGENERATOR_H
