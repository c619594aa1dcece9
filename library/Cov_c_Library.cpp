#include "library/Cov_c_Library.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/des.h>

#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/base64.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/hex.h"
#include "frame/module_state.h"
#include "frame/secret.h"
#include "frame/text.h"
#include "frame/variant_arrays.h"
#include "hash/digest.h"
#include "random/Cov_c_PRNGenerator.h"
#include "runtime/os/file_system.h"
#include "runtime/os/machine_state.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

constexpr HRESULT kNoArray = CatalogueCode(0xC2040001);
constexpr HRESULT kNoArrayAccess = CatalogueCode(0xC2040002);
constexpr HRESULT kNoArrayBounds = CatalogueCode(0xC2040003);
constexpr HRESULT kNoString = CatalogueCode(0xC2040004);
constexpr HRESULT kNoMemoryStream = CatalogueCode(0xC2040005);
constexpr HRESULT kBufferWriteFailed = CatalogueCode(0xC2040006);
constexpr HRESULT kBufferReadFailed = CatalogueCode(0xC2040008);
constexpr HRESULT kNoBase64Filter = CatalogueCode(0xC2040205);
constexpr HRESULT kUnknownAlgorithm = CatalogueCode(0xC2050101);
constexpr HRESULT kEmptyArray = CatalogueCode(0xC2050108);
constexpr HRESULT kEmptyInput = CatalogueCode(0xC2050201);
constexpr HRESULT kOddInput = CatalogueCode(0xC2050202);
constexpr HRESULT kNoOutput = CatalogueCode(0xC2050203);
constexpr HRESULT kCannotOpenInput = CatalogueCode(0xC2050205);
constexpr HRESULT kNoFileSize = CatalogueCode(0xC2050207);
constexpr HRESULT kCannotRead = CatalogueCode(0xC2050209);
constexpr HRESULT kCannotWrite = CatalogueCode(0xC205020A);

constexpr char kHashFile[] = "Cov_c_Library::hashFile()";
constexpr char kHexToBlob[] = "Cov_c_Library::HextToBLOB()";
constexpr char kBase64ToBlob[] = "Cov_c_Library::Base64ToBLOB()";
constexpr char kBlobToHex[] = "Cov_c_Library::BLOBToHex()";
constexpr char kBlobToBase64[] = "Cov_c_Library::BLOBToBase64()";
constexpr char kUnixCrypt[] = "Cov_c_Library::UnixCryptASCII()";
constexpr char kWipeFile[] = "Cov_c_Library::WipeFile()";

constexpr size_t kHashPiece = 2048;

std::atomic<Cov_c_Library::WipeWriteObserver> g_wipe_observer{nullptr};

// A file name as the system takes it, or nullopt for an absent name and
// for text the system could not take as a name (a zero byte would cut it
// short, naming another file).
std::optional<std::string> FileName(BSTR name) {
  if (IsAbsent(name)) return std::nullopt;
  std::string narrow = WideToAnsi(WideView(name));
  if (narrow.find('\0') != std::string::npos) return std::nullopt;
  return narrow;
}

// Returns code without an error description, clearing any description an
// earlier call left on the thread so that it is not taken for this failure.
[[nodiscard]] HRESULT ReturnWithoutDescription(HRESULT code) {
  SetErrorInfo(0, nullptr);
  return code;
}

// The locked byte view of a byte-array argument of the encoders: a
// one-dimensional array of primitive elements, held directly or by
// reference, after following a reference to a variant once. Arrays of
// strings, variants or objects are refused: their element bytes are
// references, not data.
class InputArray {
 public:
  InputArray() = default;
  ~InputArray() {
    if (locked_ != nullptr) SafeArrayUnaccessData(locked_);
  }
  InputArray(const InputArray&) = delete;
  InputArray& operator=(const InputArray&) = delete;

  // Checks the variant; false when it holds no usable array.
  bool Resolve(const VARIANT& arg) {
    const VARIANT* v = FollowVariantRef(&arg);
    if (v == nullptr || (v->vt & VT_ARRAY) == 0) return false;
    array_ = VariantSafeArray(v);
    if (array_ == nullptr) return false;
    element_size_ = PrimitiveElementSize(VariantElementType(v));
    return element_size_ != 0 && element_size_ <= SafeArrayGetElemsize(array_);
  }

  // Reads the bounds of dimension 1 and computes the byte length.
  bool ReadBounds() {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array_, 1, &lower)) || FAILED(SafeArrayGetUBound(array_, 1, &upper))) return false;
    const uint32_t count = ElementCount(lower, upper);
    size_ = OtherDimensionsHoldElements(array_) ? size_t{count} * element_size_ : 0;
    return true;
  }
  size_t size() const { return size_; }

  // Locks the data; the view lasts until the object goes.
  bool Access() {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array_, &data))) return false;
    // Elements declared without a data block: nothing there to read.
    if (data == nullptr && size_ != 0) {
      SafeArrayUnaccessData(array_);
      return false;
    }
    locked_ = array_;
    data_ = static_cast<const uint8_t*>(data);
    return true;
  }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  SAFEARRAY* array_ = nullptr;
  SAFEARRAY* locked_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t element_size_ = 0;
  size_t size_ = 0;
};

[[nodiscard]] HRESULT Base64Failure(Base64Status status) {
  switch (status) {
    case Base64Status::kMemoryStream:
      return kNoMemoryStream;
    case Base64Status::kFilter:
      return kNoBase64Filter;
    case Base64Status::kTooLong:
    case Base64Status::kWriteShort:
    case Base64Status::kFlush:
      return kBufferWriteFailed;
    case Base64Status::kReadShort:
    case Base64Status::kReadFailed:
    case Base64Status::kOk:
      break;
  }
  return kBufferReadFailed;
}

// Writes n bytes of pattern at the file position in pieces of at most the
// pattern's size, each taken from its start.
bool WritePattern(ovos::File* file, int64_t offset, const uint8_t* pattern, size_t n) {
  while (n > 0) {
    const size_t piece = n < Cov_c_Library::kWipePatternSize ? n : Cov_c_Library::kWipePatternSize;
    if (file->Write(pattern, piece) != static_cast<int64_t>(piece)) return false;
    if (Cov_c_Library::WipeWriteObserver observer = g_wipe_observer.load(std::memory_order_acquire))
      observer(offset, pattern, piece);
    offset += static_cast<int64_t>(piece);
    n -= piece;
  }
  return true;
}

// Overwrites the n bytes at the file position nine times: three cycles of
// pattern 1, 2 and 3, moving back before every write but the first, so the
// position ends at the chunk's end. The file is open with write-through,
// so each write has reached the disk before the next starts.
bool WipeChunk(ovos::File* file, size_t n) {
  const int64_t start = file->Seek(0, 1);
  if (start < 0) return false;
  ovos::ThreadSrand(static_cast<uint32_t>(std::time(nullptr)));
  uint8_t patterns[3][Cov_c_Library::kWipePatternSize];
  std::memset(patterns[0], Cov_c_Library::kWipePattern1, sizeof patterns[0]);
  std::memset(patterns[1], Cov_c_Library::kWipePattern2, sizeof patterns[1]);
  for (uint8_t& b : patterns[2]) b = static_cast<uint8_t>(ovos::ThreadRand() & 0xFF);
  bool first = true;
  for (int cycle = 0; cycle < 3; ++cycle) {
    for (const uint8_t* pattern : {patterns[0], patterns[1], patterns[2]}) {
      if (!first && file->Seek(start, 0) != start) return false;
      first = false;
      if (!WritePattern(file, start, pattern, n)) return false;
    }
  }
  return true;
}

}  // namespace

std::span<const InterfaceEntry> Cov_c_Library::InterfaceMap() {
  static const InterfaceEntry kMap[] = {
      OV_INTERFACE(Cov_c_Library, Iov_c_Library),
      OV_INTERFACE_AS(Cov_c_Library, IID_IDispatch, Iov_c_Library),
      OV_INTERFACE(Cov_c_Library, ISupportErrorInfo),
      OV_INTERFACE(Cov_c_Library, IConnectionPointContainer),
  };
  return kMap;
}

std::span<const IID* const> Cov_c_Library::ErrorInfoIids() {
  static const IID* const kIids[] = {&IID_Iov_c_Library};
  return kIids;
}

void Cov_c_Library::SetWipeWriteObserverForTesting(WipeWriteObserver observer) {
  g_wipe_observer.store(observer, std::memory_order_release);
}

// --- File digests ------------------------------------------------------------------

HRESULT Cov_c_Library::HashFile(long algorithm, const std::optional<std::string>& path, BSTR* out) {
  if (algorithm == ORVANE_HASH_ALGORITHM_NONE || out == nullptr) return ReportCatalogueError(E_INVALIDARG, kHashFile);
  *out = nullptr;
  const DigestAlgorithm* digest = sGetDigest(algorithm, 2);
  if (digest == nullptr) return ReportCatalogueError(kUnknownAlgorithm, kHashFile);
  DigestContext context;
  if (!context.Init(digest)) return ReportCatalogueError(E_FAIL, kHashFile);
  if (!path.has_value()) return ReturnWithoutDescription(kCannotOpenInput);
  ovos::File file = ovos::File::Open(path->c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!file.open()) return ReturnWithoutDescription(kCannotOpenInput);
  uint8_t buffer[kHashPiece];
  for (;;) {
    const int64_t got = file.Read(buffer, sizeof buffer);
    if (got < 0) return ReturnWithoutDescription(kCannotRead);
    if (got == 0) break;
    if (!context.Update(buffer, static_cast<size_t>(got))) return ReportCatalogueError(E_FAIL, kHashFile);
  }
  file.Close();
  uint8_t value[kMaxDigestSize];
  size_t length = 0;
  if (!context.Final(value, &length)) return ReportCatalogueError(E_FAIL, kHashFile);
  *out = HexBstr(std::span<const uint8_t>(value, length));
  if (*out == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kHashFile);
  return S_OK;
}

HRESULT Cov_c_Library::get_Signature(BSTR* pVal) {
  std::string path = ModulePath();
  // Before the load step has run (a program linking the library statically)
  // the module is the file holding this code.
  if (path.empty()) path = ovos::ModuleFullPathOf(reinterpret_cast<const void*>(&Cov_c_Library::HashFile));
  std::optional<std::string> name;
  if (!path.empty()) name = std::move(path);
  return HashFile(ORVANE_HASH_ALGORITHM_SHA1, name, pVal);
}

HRESULT Cov_c_Library::GetFileHash(ORVANE_HASH_ALGORITHM algorithm, BSTR file, BSTR* hash) {
  return HashFile(algorithm, FileName(file), hash);
}

// --- Hexadecimal and Base64 ----------------------------------------------------------

HRESULT Cov_c_Library::HexToBLOB(BSTR hexStr, SAFEARRAY** byteArray) {
  // The text ends at its first U+0000, as the other hexadecimal inputs do.
  const std::u16string_view text = TextBeforeNul(WideView(hexStr));
  if (text.empty()) return ReportCatalogueError(kEmptyInput, kHexToBlob);
  if (text.size() % 2 != 0) return ReportCatalogueError(kOddInput, kHexToBlob);
  if (byteArray == nullptr) return ReportCatalogueError(E_POINTER, kHexToBlob);
  *byteArray = nullptr;
  SAFEARRAY* array = nullptr;
  if (FAILED(NewByteArray(text.size() / 2, &array))) return ReportCatalogueError(kNoArray, kHexToBlob);
  SafeArrayPtr owner(array);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return ReportCatalogueError(kNoArrayAccess, kHexToBlob);
  uint8_t* bytes = static_cast<uint8_t*>(data);
  // The digit rule works on the UTF-16 code units themselves.
  for (size_t i = 0; i < text.size() / 2; ++i)
    bytes[i] = static_cast<uint8_t>(HexNibble(text[2 * i]) << 4 | HexNibble(text[2 * i + 1]));
  const HRESULT hr = SafeArrayUnaccessData(array);
  if (FAILED(hr)) return ReportCatalogueError(hr, kHexToBlob);
  *byteArray = owner.release();
  return S_OK;
}

HRESULT Cov_c_Library::Base64ToBLOB(BSTR base64Str, SAFEARRAY** byteArray) {
  if (byteArray == nullptr) return ReportCatalogueError(E_INVALIDARG, kBase64ToBlob);
  *byteArray = nullptr;
  if (IsAbsentOrEmpty(base64Str)) return ReportCatalogueError(E_INVALIDARG, kBase64ToBlob);
  const std::u16string_view text = WideView(base64Str);
  SAFEARRAY* array = nullptr;
  if (FAILED(NewScratchByteArray(text.size(), &array))) return ReportCatalogueError(kNoArray, kBase64ToBlob);
  SafeArrayPtr owner(array);
  std::vector<uint8_t> decoded;
  WipeOnExit wipe_decoded(decoded);
  const Base64Status status = Base64DecodeWide(text, &decoded);
  if (status != Base64Status::kOk || decoded.empty()) {
    return ReportCatalogueError(status == Base64Status::kOk ? kBufferReadFailed : Base64Failure(status), kBase64ToBlob);
  }
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return ReportCatalogueError(kNoArrayAccess, kBase64ToBlob);
  std::memcpy(data, decoded.data(), decoded.size());
  SafeArrayUnaccessData(array);
  const HRESULT hr = FinishScratchByteArray(array, decoded.size());
  if (hr == DISP_E_OVERFLOW) return ReportCatalogueError(kNoArray, kBase64ToBlob);  // the result does not fit
  if (FAILED(hr)) return ReportCatalogueError(hr, kBase64ToBlob);
  *byteArray = owner.release();
  return S_OK;
}

HRESULT Cov_c_Library::BLOBToHex(VARIANT byteArray, BSTR* hexStr) {
  if (hexStr == nullptr) return ReportCatalogueError(kNoOutput, kBlobToHex);
  *hexStr = nullptr;
  InputArray input;
  if (!input.Resolve(byteArray)) return ReportCatalogueError(E_INVALIDARG, kBlobToHex);
  if (!input.ReadBounds()) return ReportCatalogueError(kNoArrayBounds, kBlobToHex);
  if (input.size() == 0) {
    *hexStr = AllocBstr(std::u16string_view());
    return *hexStr != nullptr ? S_OK : ReportCatalogueError(kNoString, kBlobToHex);
  }
  if (!input.Access()) return ReportCatalogueError(kNoArrayAccess, kBlobToHex);
  *hexStr = HexBstr(input.bytes());
  if (*hexStr == nullptr) return ReportCatalogueError(kNoString, kBlobToHex);
  return S_OK;
}

HRESULT Cov_c_Library::BLOBToBase64(VARIANT byteArray, BSTR* base64Str) {
  InputArray input;
  if (!input.Resolve(byteArray)) return ReportCatalogueError(E_INVALIDARG, kBlobToBase64);
  if (base64Str == nullptr) return ReportCatalogueError(E_INVALIDARG, kBlobToBase64);
  *base64Str = nullptr;
  if (!input.ReadBounds()) return ReportCatalogueError(kNoArrayBounds, kBlobToBase64);
  if (input.size() == 0) return ReportCatalogueError(kEmptyArray, kBlobToBase64);
  if (!input.Access()) return ReportCatalogueError(kNoArrayAccess, kBlobToBase64);
  std::string text;
  const Base64Status status = Base64Encode(input.bytes(), &text);
  if (status != Base64Status::kOk) return ReportCatalogueError(Base64Failure(status), kBlobToBase64);
  *base64Str = AnsiToBstr(text);
  if (*base64Str == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kBlobToBase64);
  return S_OK;
}

// --- Random bytes -------------------------------------------------------------------------

HRESULT Cov_c_Library::GetRandomBytes(LONG numBytes, SAFEARRAY** byteArray) {
  return Cov_c_PRNGenerator::sGetRandomBytes(numBytes, byteArray);
}

// --- Unix crypt ------------------------------------------------------------------------------

HRESULT Cov_c_Library::UnixCryptASCII(BSTR txt, BSTR salt, BSTR* cryptText) {
  if (IsAbsent(txt) || IsAbsent(salt) || cryptText == nullptr || IsAbsentOrEmpty(txt))
    return ReportCatalogueError(E_INVALIDARG, kUnixCrypt);
  *cryptText = nullptr;
  std::string key = WideToAnsi(WideView(txt));
  WipeOnExit wipe_key(key);
  const std::string salt_text = WideToAnsi(WideView(salt));
  // The first two characters of the salt, a missing one (the text ends, or
  // holds a zero) counting as A.
  char two[3] = {'A', 'A', 0};
  for (size_t i = 0; i < 2 && i < salt_text.size() && salt_text[i] != '\0'; ++i) two[i] = salt_text[i];
  // The salt table covers 7-bit codes only; a salt beyond it has no hash.
  if (static_cast<unsigned char>(two[0]) > 127 || static_cast<unsigned char>(two[1]) > 127)
    return ReportCatalogueError(E_INVALIDARG, kUnixCrypt);
  char result[14] = {};
  // DES_fcrypt, unlike DES_crypt, writes to the caller's buffer and so is
  // safe on several threads at once.
  const char* hashed = DES_fcrypt(key.c_str(), two, result);
  if (hashed == nullptr) return ReportCatalogueError(E_INVALIDARG, kUnixCrypt);
  *cryptText = AnsiToBstr(std::string_view(result, std::strlen(result)));
  if (*cryptText == nullptr) return ReportCatalogueError(E_OUTOFMEMORY, kUnixCrypt);
  return S_OK;
}

// --- Wiping -----------------------------------------------------------------------------------

HRESULT Cov_c_Library::WipeFile(BSTR fileName) {
  const std::optional<std::string> name = FileName(fileName);
  ovos::FileOptions options;
  options.share_read = true;
  options.share_write = true;
  options.write_through = true;
  // A pipe without a reader must not hold the call.
  options.no_wait = true;
  ovos::File file;
  if (name.has_value())
    file = ovos::File::Open(name->c_str(), ovos::Access::kWrite, ovos::Disposition::kOpenExisting, options);
  if (!file.open()) {
    // Such a pipe does not open at all; it is refused as any other.
    if (name.has_value() && ovos::KindOfPath(name->c_str()) == ovos::PathKind::kOther)
      return ReportCatalogueError(kNoFileSize, kWipeFile);
    return ReportCatalogueError(kCannotOpenInput, kWipeFile);
  }
  // A device or pipe has no size to wipe, and deleting its name would take
  // it from every other user. The open file says what it is, whatever the
  // name names by now.
  const int64_t size = file.IsRegularFile() ? file.Size() : -1;
  if (size < 0) return ReportCatalogueError(kNoFileSize, kWipeFile);
  if (size > 0) {
    // The last byte first, so that a file whose size is not a whole number
    // of chunks is covered to its end, then the rest chunk by chunk.
    if (file.Seek(size - 1, 0) != size - 1 || !WipeChunk(&file, 1))
      return ReportCatalogueError(kCannotWrite, kWipeFile);
    if (file.Seek(0, 0) != 0) return ReportCatalogueError(kCannotWrite, kWipeFile);
    uint64_t left = static_cast<uint64_t>(size - 1);
    while (left > 0) {
      const size_t chunk = left < kWipeChunkSize ? static_cast<size_t>(left) : kWipeChunkSize;
      if (!WipeChunk(&file, chunk)) return ReportCatalogueError(kCannotWrite, kWipeFile);
      left -= chunk;
    }
  }
  file.Close();
  if (!ovos::RemoveFile(name->c_str())) return ReportCatalogueError(E_FAIL, kWipeFile);
  return S_OK;
}

// --- Array start index -----------------------------------------------------------------------

HRESULT Cov_c_Library::get_ArrayStartIndex(LONG* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = ArrayStartIndex();
  return S_OK;
}

HRESULT Cov_c_Library::put_ArrayStartIndex(LONG newVal) {
  SetArrayStartIndex(newVal);
  return S_OK;
}

}  // namespace ov
