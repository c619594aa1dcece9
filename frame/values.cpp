/*
 * Converts between the runtime's types (BSTR, VARIANT, SAFEARRAY) and plain bytes and strings,
 * with hexadecimal and Base64 codecs in between. The wide decoders first make a narrow copy with
 * WideToAnsi, decode that and wipe it. Input arrays are read in place through ArrayBytes, which
 * keeps the array locked until it is destroyed. Output byte arrays come from NewByteArrayFrom,
 * either at their final size or as a scratch array that FinishScratchByteArray cuts down
 * afterwards. The state shared between calls is the array start index, the lower bound given to
 * finished arrays.
 */
#include "frame/values.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#if defined(_WIN32)
#include <algorithm>
#endif
#include <atomic>
#include <bit>
#include <climits>
#include <cstring>
#include <limits>
#include <utility>

namespace ov {

namespace {

// RawCodeUnitBytes exposes a string's own memory while RawCodeUnits builds its bytes low byte
// first; the two agree only on such a host.
static_assert(std::endian::native == std::endian::little,
              "raw code units are the BSTR's memory only on a little-endian host");

constexpr char16_t kReplacementChar = 0xFFFD;
constexpr char kDefaultChar = '?';

#if !defined(_WIN32)
bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Expects a code point up to U+10FFFF that is not a surrogate; WideToAnsi sees to that. U+20AC
// takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C, giving E2 82 AC.
void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Above U+FFFF the offset from 0x10000 has 20 bits, ten for each surrogate. U+1F600 leaves 0xF600,
// whose halves 0x3D and 0x200 give D83D DE00.
void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}
#endif  // !_WIN32

// Frees the BIO together with those linked below it, so once BIO_push has joined two of them only
// the head may have an owner.
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Clears what a memory stream holds before it is freed: the text may be
// key material on its way in or out.
void CleanseMemoryStream(BIO* mem) {
  // The wipe covers max, the allocated size, and not just the current length, so that bytes left
  // beyond the end of the data go too.
  BUF_MEM* buf = nullptr;
  if (BIO_get_mem_ptr(mem, &buf) > 0 && buf != nullptr && buf->data != nullptr)
    OPENSSL_cleanse(buf->data, buf->max);
}

// Runs CleanseMemoryStream when a conversion ends; declared after the chain
// that owns the stream, so that it runs before the chain is freed.
struct MemoryStreamCleanser {
  BIO* mem;
  ~MemoryStreamCleanser() { CleanseMemoryStream(mem); }
};

// The process-wide array start index. Relaxed ordering gives it the
// semantics of a plain value shared between threads, without a data race.
std::atomic<int32_t> g_array_start_index{0};

}  // namespace

// --- Wide strings -------------------------------------------------------------

std::u16string_view WideView(BSTR s) {
  // Null reads as the empty string. For other strings the view borrows the memory of s, so s must
  // outlive it; the length is the stored one, so embedded zeros stay in the view.
  if (s == nullptr) return {};
#if defined(_WIN32)
  return std::u16string_view(reinterpret_cast<const char16_t*>(s), SysStringLen(s));
#else
  return std::u16string_view(s, SysStringLen(s));
#endif
}

bool IsAbsentOrEmpty(BSTR s) { return s == nullptr || SysStringLen(s) == 0; }

std::vector<uint8_t> RawCodeUnits(std::u16string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 2);
  for (char16_t u : s) {
    // Low byte first whatever the host: U+20AC becomes AC 20.
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  }
  return out;
}

std::span<const uint8_t> RawCodeUnitBytes(BSTR s) {
  if (s == nullptr) return {};
  // No copy is made: the span is valid only while s is. The length is widened to size_t before
  // doubling, so that on a 64-bit build a long string cannot wrap it.
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s), size_t{SysStringLen(s)} * 2);
}

#if defined(_WIN32)
// The system code page is the platform's ANSI code page, as the "A" functions
// (file names, module paths) take it. A code unit it cannot represent, an
// unpaired surrogate included, becomes its default character '?'.
namespace {
std::string WideToCodePage(std::u16string_view s, UINT code_page) {
  std::string out;
  // The API fails on a length of zero, so empty text is answered here.
  if (s.empty()) return out;
  const auto* wide = reinterpret_cast<const wchar_t*>(s.data());
  const int length = static_cast<int>(std::min<size_t>(s.size(), INT_MAX));
  // The first call only measures; the second fills a string of exactly that size. With an explicit
  // length, embedded zeros are converted like other characters and no terminator is added.
  const int n = WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  WideCharToMultiByte(code_page, 0, wide, length, out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

std::string WideToAnsi(std::u16string_view s) { return WideToCodePage(s, CP_ACP); }

std::string WideToUtf8(std::u16string_view s) { return WideToCodePage(s, CP_UTF8); }

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out;
  if (s.empty()) return out;
  const int length = static_cast<int>(std::min<size_t>(s.size(), INT_MAX));
  // Measured first and filled second, as in WideToCodePage; here n counts UTF-16 code units.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), length, nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_ACP, 0, s.data(), length, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}
#else
std::string WideToAnsi(std::u16string_view s) {
  std::string out;
  // Enough for ASCII text, which then never reallocates and so leaves no partial copy behind in
  // freed memory; the wide decoders wipe only the final buffer.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // The bound on i + 1 comes first, so a high surrogate at the very end is not paired with a
    // read past the text.
    if (IsHighSurrogate(u) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low half is used up here,
      // hence the extra step of i.
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      AppendUtf8(cp, &out);
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      // Only the unpaired unit itself is replaced; the one after it is examined on its own in the
      // next round.
      out.push_back(kDefaultChar);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view s) { return WideToAnsi(s); }

std::u16string AnsiToWide(std::string_view s) {
  std::u16string out;
  // Always enough: a byte yields at most one code unit, and a four-byte sequence yields two.
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  while (i < n) {
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Expected length and the range of the second byte, which is where
    // overlong forms, surrogates and values above U+10FFFF are excluded.
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
      // After E0 a second byte below A0 would encode a value under U+0800, which fits in two
      // bytes. After ED one above 9F would encode a surrogate.
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
      // After F0 a second byte below 90 would encode a value under U+10000; after F4 one above 8F
      // would pass U+10FFFF.
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 to FF land here and are replaced one by one.
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) break;
      uint8_t b = byte(i + k);
      uint8_t min = k == 1 ? lo : 0x80;
      uint8_t max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
      // Each continuation byte adds six bits: for E2 82 AC, cp goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (b & 0x3F);
    }
    if (k == len) {
      AppendUtf16(cp, &out);
    } else {
      // The maximal subpart consumed so far becomes one replacement
      // character; the byte that broke the sequence starts afresh.
      out.push_back(kReplacementChar);
    }
    // k is at least 1, so the loop always advances. In E2 82 41 the 41 stops the scan at k = 2:
    // one replacement character is written, and 41 is then read as 'A'.
    i += k;
  }
  return out;
}

#endif  // _WIN32

std::u16string BytesToWide(std::span<const uint8_t> bytes) {
  std::u16string out;
  // Rounding down keeps index 2 * i + 1 inside bytes: three bytes give one code unit.
  out.resize(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

// --- Hexadecimal ----------------------------------------------------------------

std::string HexEncode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // High nibble first: 0x3F becomes "3F".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Maps any character to a nibble and refuses none, so callers that need strict hexadecimal must
// check the text beforehand. 'A' gives 65 - 55 = 10 and 'G' gives 16, which the mask turns into 0.
uint8_t HexNibble(uint32_t c) {
  uint32_t value;
  if (c >= '0' && c <= '9') {
    value = c - 0x30;
  } else {
    uint32_t upper = (c >= 'a' && c <= 'z') ? c - 0x20 : c;
    value = upper - 55;  // unsigned wrap keeps the low four bits right
  }
  return static_cast<uint8_t>(value & 0xF);
}

// Without a zero character find returns npos, which substr takes as "to the end", so the whole
// text comes back.
std::string_view TextBeforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

std::u16string_view TextBeforeNul(std::u16string_view text) { return text.substr(0, text.find(u'\0')); }

std::vector<uint8_t> HexDecode(std::string_view narrow, size_t max) {
  narrow = TextBeforeNul(narrow);
  std::vector<uint8_t> out;
  const size_t n = narrow.size();
  // max is a limit in bytes, and 0 means no limit. Reserving the final size up front means
  // push_back never reallocates, so no partial copy of the decoded bytes is left in freed memory.
  out.reserve(max != 0 && max < (n + 1) / 2 ? max : (n + 1) / 2);
  for (size_t i = 0; i < n; i += 2) {
    if (max != 0 && out.size() >= max) break;
    uint8_t high = HexNibble(static_cast<uint8_t>(narrow[i]));
    // A missing last digit is passed as character code 0, which HexNibble maps to 9 and not to 0:
    // "ABC" decodes to AB C9.
    uint8_t low = HexNibble(i + 1 < n ? static_cast<uint8_t>(narrow[i + 1]) : 0);
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return out;
}

std::vector<uint8_t> HexDecodeWide(std::u16string_view s, size_t max) {
  // Cut at the zero before converting, so that nothing after it is copied into narrow.
  std::string narrow = WideToAnsi(TextBeforeNul(s));
  std::vector<uint8_t> bytes = HexDecode(narrow, max);
  // The hexadecimal text may spell out a key, so the narrow copy is wiped before its memory is
  // freed.
  OPENSSL_cleanse(narrow.data(), narrow.size());
  return bytes;
}

// --- Base64 ------------------------------------------------------------------------

Base64Status Base64Encode(std::span<const uint8_t> bytes, std::string* text) {
  // Cleared first, so that every failure leaves the caller with empty text and not with an old
  // result.
  text->clear();
  // BIO_write takes its length as an int.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Base64Status::kTooLong;
  BioPtr mem_owner(BIO_new(BIO_s_mem()));
  if (mem_owner == nullptr) return Base64Status::kMemoryStream;
  BioPtr filter_owner(BIO_new(BIO_f_base64()));
  if (filter_owner == nullptr) return Base64Status::kFilter;
  BIO* mem = mem_owner.get();
  // Both owners let go as the filter is pushed on top of the stream; from here chain owns the two,
  // and mem is only a borrowed pointer to the lower one.
  BioPtr chain(BIO_push(filter_owner.release(), mem_owner.release()));
  MemoryStreamCleanser cleanser{mem};

  const int n = static_cast<int>(bytes.size());
  if (n != 0 && BIO_write(chain.get(), bytes.data(), n) != n) return Base64Status::kWriteShort;
  // The filter holds back an incomplete group of input until it is flushed. Without this the end
  // of the text, with its padding, would be missing.
  if (BIO_flush(chain.get()) <= 0) return Base64Status::kFlush;
  // Counts what the filter passed down to the stream, that is encoded characters and line breaks,
  // not input bytes.
  uint64_t length = BIO_number_written(mem);
  char* data = nullptr;
  long held = BIO_get_mem_data(mem, &data);
  if (held < 0 || static_cast<uint64_t>(held) < length) return Base64Status::kReadShort;
  text->assign(data, static_cast<size_t>(length));
  return Base64Status::kOk;
}

Base64Status Base64Decode(std::string_view text, std::vector<uint8_t>* bytes, size_t read_limit) {
  bytes->clear();
  // SIZE_MAX asks for no limit of its own. Four characters decode to at most three bytes, so a
  // buffer as long as the text always suffices.
  if (read_limit == SIZE_MAX) read_limit = text.size();
  if (text.size() > static_cast<size_t>(INT_MAX) || read_limit > static_cast<size_t>(INT_MAX))
    return Base64Status::kTooLong;
  BioPtr mem_owner(BIO_new(BIO_s_mem()));
  if (mem_owner == nullptr) return Base64Status::kMemoryStream;
  BioPtr filter_owner(BIO_new(BIO_f_base64()));
  if (filter_owner == nullptr) return Base64Status::kFilter;
  BIO* mem = mem_owner.get();
  BioPtr chain(BIO_push(filter_owner.release(), mem_owner.release()));
  MemoryStreamCleanser cleanser{mem};

  // The text goes into the memory stream directly, below the filter. An
  // exhausted memory stream must read as the end of the text: by default it
  // asks to be retried, and the filter then stops after its first block of
  // input and returns a cut-short result.
  if (!text.empty() && BIO_write(mem, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
    return Base64Status::kWriteShort;
  BIO_set_mem_eof_return(mem, 0);
  // Empty text with the default limit ends here too, so it is reported as a failed read and not as
  // an empty result.
  if (read_limit == 0) return Base64Status::kReadFailed;
  std::vector<uint8_t> buffer(read_limit);
  // One read normally returns everything; read on until the filter has
  // nothing more, so that no layout of the filter's input loses data.
  size_t total = 0;
  while (total < buffer.size()) {
    int got = BIO_read(chain.get(), buffer.data() + total, static_cast<int>(buffer.size() - total));
    // The end of the text and a read error both stop the loop; the status then depends only on
    // whether any bytes arrived.
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  if (total == 0) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return Base64Status::kReadFailed;
  }
  // Shrinking a vector does not clear what it cuts off, so the unused tail is wiped while it is
  // still within its size.
  OPENSSL_cleanse(buffer.data() + total, buffer.size() - total);
  buffer.resize(total);
  *bytes = std::move(buffer);
  return Base64Status::kOk;
}

Base64Status Base64DecodeWide(std::u16string_view s, std::vector<uint8_t>* bytes) {
  std::string narrow = WideToAnsi(s);
  // The limit counts the wide characters; narrow is longer than that when some of them are not
  // ASCII.
  Base64Status status = Base64Decode(narrow, bytes, s.size());
  OPENSSL_cleanse(narrow.data(), narrow.size());
  return status;
}

// --- Variant arrays ------------------------------------------------------------------

const VARIANT* FollowVariantRef(const VARIANT* v) {
  // Follows one level only, and the result may be null if the reference is.
  if (v != nullptr && v->vt == (VT_BYREF | VT_VARIANT)) return v->pvarVal;
  return v;
}

size_t PrimitiveElementSize(VARTYPE vt) {
  // Expects the bare element type: a tag that still carries VT_ARRAY or VT_BYREF falls to the
  // default. Zero serves as the answer for "not primitive", which IsPrimitiveElementType and
  // ArrayBytes::Open rely on.
  switch (vt) {
    case VT_UI1:
    case VT_I1:
      return 1;
    case VT_UI2:
    case VT_I2:
    case VT_BOOL:
      return 2;
    case VT_UI4:
    case VT_I4:
    case VT_UINT:
    case VT_INT:
    case VT_R4:
      return 4;
    case VT_UI8:
    case VT_I8:
    case VT_R8:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

bool IsPrimitiveElementType(VARTYPE vt) { return PrimitiveElementSize(vt) != 0; }

SAFEARRAY* VariantSafeArray(const VARIANT* v) {
  // Tests only the array flag, not the element type. By reference the variant holds a pointer to
  // the caller's array pointer, so either of the two may be null.
  if (v == nullptr || (v->vt & VT_ARRAY) == 0) return nullptr;
  if (v->vt & VT_BYREF) return v->pparray != nullptr ? *v->pparray : nullptr;
  return v->parray;
}

ArrayBytes::~ArrayBytes() {
  // locked_ is set only by a successful Open, so this unlocks exactly once. The array must still
  // exist at this point.
  if (locked_ != nullptr) SafeArrayUnaccessData(locked_);
}

HRESULT ArrayBytes::Open(SAFEARRAY* psa, VARTYPE element_type) {
  // One object reads one array: a second Open would lose the pointer needed to unlock the first.
  // After a failed Open nothing is locked, and it may be called again.
  if (locked_ != nullptr) return E_UNEXPECTED;
  failed_step_ = Step::kNone;
  if (psa == nullptr || SafeArrayGetDim(psa) != 1) {
    failed_step_ = Step::kDimensions;
    return E_INVALIDARG;
  }
  LONG lower = 0, upper = 0;
  HRESULT hr = SafeArrayGetLBound(psa, 1, &lower);
  if (FAILED(hr)) {
    failed_step_ = Step::kLowerBound;
    return hr;
  }
  hr = SafeArrayGetUBound(psa, 1, &upper);
  if (FAILED(hr)) {
    failed_step_ = Step::kUpperBound;
    return hr;
  }
  // The variant's tag decides how elements are counted in bytes; an array
  // whose own elements are narrower than that would be read past its end.
  size_t element_size = PrimitiveElementSize(element_type);
  // A tag narrower than the array's elements is accepted: ten 4-byte elements read as VT_UI1 give
  // the first ten bytes.
  if (element_size == 0 || element_size > SafeArrayGetElemsize(psa)) {
    failed_step_ = Step::kElementSize;
    return DISP_E_BADVARTYPE;
  }
  const uint32_t count = ElementCount(lower, upper);
  void* data = nullptr;
  hr = SafeArrayAccessData(psa, &data);
  if (FAILED(hr)) {
    failed_step_ = Step::kAccess;
    return hr;
  }
  size_t length = element_size * static_cast<size_t>(count);
  // A native caller can declare elements without a data block; there is
  // nothing to read, and taking it for empty input would be a wrong answer.
  if (length != 0 && data == nullptr) {
    // locked_ is not set yet, so the destructor would not undo this access.
    SafeArrayUnaccessData(psa);
    failed_step_ = Step::kAccess;
    return E_INVALIDARG;
  }
  locked_ = psa;
  lower_ = lower;
  upper_ = upper;
  // For an array without elements bytes_ stays an empty span, though the array is locked all the
  // same.
  if (length != 0) bytes_ = std::span<const uint8_t>(static_cast<const uint8_t*>(data), length);
  return S_OK;
}

// --- Byte arrays ---------------------------------------------------------------------

int32_t ArrayStartIndex() { return g_array_start_index.load(std::memory_order_relaxed); }

// Existing arrays keep their bounds, but a scratch array finished after this call gets the new
// index.
void SetArrayStartIndex(int32_t index) { g_array_start_index.store(index, std::memory_order_relaxed); }

namespace {

constexpr int64_t kLongMax = std::numeric_limits<LONG>::max();

// True when count elements from lower stay within the LONG index range.
bool FitsFrom(int32_t lower, size_t count) {
  // The first test keeps the cast to int64_t and the sum in range. With lower = 1, a count of
  // 2147483647 ends exactly at the largest index and fits; with lower = 2 it does not.
  return count <= static_cast<size_t>(kLongMax) &&
         static_cast<int64_t>(lower) + static_cast<int64_t>(count) - 1 <= kLongMax;
}

HRESULT NewByteArrayFrom(int32_t lower, size_t count, SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Also ensures that count fits in ULONG for the cast below.
  if (!FitsFrom(lower, count)) return E_INVALIDARG;
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(count);
  bound.lLbound = lower;
  SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
  if (array == nullptr) return E_OUTOFMEMORY;
  *out = array;
  return S_OK;
}

// Cuts array to count elements from new_lower.
HRESULT ResizeByteArray(SAFEARRAY* array, size_t count, LONG new_lower, bool keep_lower) {
  if (array == nullptr) return E_INVALIDARG;
  LONG lower = 0, upper = 0;
  HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
  if (FAILED(hr)) return hr;
  hr = SafeArrayGetUBound(array, 1, &upper);
  if (FAILED(hr)) return hr;
  const uint32_t current = ElementCount(lower, upper);
  // This only shrinks: growing would expose elements that were never filled.
  if (count > current) return E_INVALIDARG;
  SAFEARRAYBOUND bound;
  bound.cElements = static_cast<ULONG>(count);
  bound.lLbound = keep_lower ? lower : new_lower;
  // Keeps the leading elements. Windows refuses to resize a locked array, so data access must have
  // ended before.
  return SafeArrayRedim(array, &bound);
}

}  // namespace

HRESULT NewByteArray(size_t count, SAFEARRAY** out) { return NewByteArrayFrom(ArrayStartIndex(), count, out); }

HRESULT NewScratchByteArray(size_t room, SAFEARRAY** out) {
  int32_t lower = ArrayStartIndex();
  // Slides the lower bound down just far enough when room does not fit above the start index: for
  // 10 bytes it becomes 2147483638, and the last index is 2147483647. The final count may be
  // smaller and fit after all.
  if (room != 0 && room <= static_cast<size_t>(kLongMax) && !FitsFrom(lower, room))
    lower = static_cast<int32_t>(kLongMax - static_cast<int64_t>(room) + 1);
  return NewByteArrayFrom(lower, room, out);
}

HRESULT FinishScratchByteArray(SAFEARRAY* array, size_t count) {
  const int32_t lower = ArrayStartIndex();
  // Here the real count is known, so this is where a result that cannot be indexed from the start
  // index is refused.
  if (!FitsFrom(lower, count)) return DISP_E_OVERFLOW;
  return ResizeByteArray(array, count, lower, false);
}

HRESULT ShrinkByteArray(SAFEARRAY* array, size_t count) { return ResizeByteArray(array, count, 0, true); }

HRESULT ByteArrayFromBytes(std::span<const uint8_t> bytes, SAFEARRAY** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  SAFEARRAY* raw = nullptr;
  HRESULT hr = NewByteArray(bytes.size(), &raw);
  if (FAILED(hr)) return hr;
  // Holds the array until release, so that the early return below does not leak it.
  SafeArrayPtr array(raw);
  if (!bytes.empty()) {
    void* data = nullptr;
    hr = SafeArrayAccessData(array.get(), &data);
    if (FAILED(hr)) return hr;
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array.get());
  }
  *out = array.release();
  return S_OK;
}

// --- Runtime strings -------------------------------------------------------------------

BSTR AllocBstr(std::u16string_view s) {
  // Keeps the size in bytes, two per character, within 32 bits.
  if (s.size() > std::numeric_limits<UINT>::max() / 2) return nullptr;
  // An empty view may have a null data pointer, and SysAllocStringLen takes a null source as a
  // request for uninitialized characters.
  static const OLECHAR kEmpty[1] = {0};
#if defined(_WIN32)
  return SysAllocStringLen(s.empty() ? kEmpty : reinterpret_cast<const OLECHAR*>(s.data()),
                           static_cast<UINT>(s.size()));
#else
  return SysAllocStringLen(s.empty() ? kEmpty : s.data(), static_cast<UINT>(s.size()));
#endif
}

BSTR AnsiToBstr(std::string_view s) { return AllocBstr(AnsiToWide(s)); }

bool OtherDimensionsHoldElements(SAFEARRAY* array) {
  // Dimensions count from 1, and the first is left to the caller. A one-dimensional array
  // therefore gives true, while a second dimension that is empty or has unreadable bounds gives
  // false.
  const UINT dims = SafeArrayGetDim(array);
  for (UINT d = 2; d <= dims; ++d) {
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, d, &lower)) || FAILED(SafeArrayGetUBound(array, d, &upper))) return false;
    if (ElementCount(lower, upper) == 0) return false;
  }
  return true;
}

}  // namespace ov
