// ov_c_Library: the general-purpose object. Conversions between byte
// arrays and hexadecimal or Base64 text, random bytes, file digests, the
// encryption and decryption of whole files, the traditional Unix password
// hash, secure wiping of a file, the digest of the library's own module
// file, and the process-wide array start index.
//
// The object holds no state; every member works on its arguments or on
// process-wide state (the array start index, the random generator).
// Failures are reported with ReportCatalogueError under the member's
// source and returned.
#ifndef OV_LIBRARY_COV_C_LIBRARY_H
#define OV_LIBRARY_COV_C_LIBRARY_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "OrvaneLib.h"
#include "OrvaneLib_disp.h"
#include "frame/com_object.h"

namespace ov {

class Cov_c_Library final : public ComObject<Cov_c_Library, RefCounting::kAtomic, Iov_c_Library, ISupportErrorInfo,
                                             IConnectionPointContainer> {
 public:
  static std::span<const InterfaceEntry> InterfaceMap();
  static const ovrt::DispInterfaceInfo* DispInfo() { return &OvDispInfo_Iov_c_Library; }
  static std::span<const IID* const> ErrorInfoIids();

  HRESULT STDMETHODCALLTYPE get_Signature(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE HexToBLOB(BSTR hexStr, SAFEARRAY** byteArray) override;
  HRESULT STDMETHODCALLTYPE Base64ToBLOB(BSTR base64Str, SAFEARRAY** byteArray) override;
  HRESULT STDMETHODCALLTYPE BLOBToHex(VARIANT byteArray, BSTR* hexStr) override;
  HRESULT STDMETHODCALLTYPE BLOBToBase64(VARIANT byteArray, BSTR* base64Str) override;
  HRESULT STDMETHODCALLTYPE GetRandomBytes(LONG numBytes, SAFEARRAY** byteArray) override;
  // Defined in library/encrypted_file.cpp.
  HRESULT STDMETHODCALLTYPE EncryptFile(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, ORVANE_HASH_ALGORITHM signAlgorithm,
                                        BSTR passPhrase, BSTR salt, BSTR inFile, BSTR outFile) override;
  HRESULT STDMETHODCALLTYPE DecryptFile(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, ORVANE_HASH_ALGORITHM signAlgorithm,
                                        BSTR passPhrase, BSTR salt, BSTR inFile, BSTR outFile) override;
  HRESULT STDMETHODCALLTYPE GetFileHash(ORVANE_HASH_ALGORITHM algorithm, BSTR file, BSTR* hash) override;
  HRESULT STDMETHODCALLTYPE UnixCryptASCII(BSTR txt, BSTR salt, BSTR* cryptText) override;
  HRESULT STDMETHODCALLTYPE WipeFile(BSTR fileName) override;
  HRESULT STDMETHODCALLTYPE get_ArrayStartIndex(LONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_ArrayStartIndex(LONG newVal) override;

  // --- Helpers ---

  // HashFile stores in *out the upper-case hexadecimal digest of the file at
  // path (narrow text in the system code page; nullopt, an absent name,
  // opens nothing), read 2048 bytes at a time. E_INVALIDARG for algorithm 0
  // or a null out, 0xC2050101 for an algorithm outside the hash catalogue,
  // both reported with the source "Cov_c_Library::hashFile()". A file that
  // cannot be opened (or is a directory) gives 0xC2050205 and a read error
  // 0xC2050209, returned without a description (the thread's error info is
  // cleared, so no earlier description is taken for this failure).
  [[nodiscard]] static HRESULT HashFile(long algorithm, const std::optional<std::string>& path, BSTR* out);

  // The size of the pieces EncryptFile and DecryptFile read.
  static constexpr size_t kFilePiece = 4096;
  // The digest block that travels encrypted after the plain bytes.
  static constexpr size_t kDigestBlockSize = 37;

  // The three wipe patterns are 2048 bytes each: pattern 1 all 0x00,
  // pattern 2 all 0xFF, pattern 3 the low bytes of the calling thread's C
  // library rand() after seeding it with the current time in seconds.
  static constexpr size_t kWipePatternSize = 2048;
  static constexpr size_t kWipeChunkSize = 65536;
  static constexpr uint8_t kWipePattern1 = 0x00;
  static constexpr uint8_t kWipePattern2 = 0xFF;

  // --- Test hooks ---

  // An observer called for every write WipeFile makes, with the file offset
  // it starts at and the bytes written, after the write reached the disk.
  // Null removes it.
  using WipeWriteObserver = void (*)(int64_t offset, const uint8_t* data, size_t n);
  static void SetWipeWriteObserverForTesting(WipeWriteObserver observer);
};

}  // namespace ov

#endif  // OV_LIBRARY_COV_C_LIBRARY_H
