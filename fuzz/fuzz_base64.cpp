// The Base64 decoders: Base64Decode on narrow text with a read limit,
// Base64DecodeWide, and the library object's Base64ToBLOB, plus the encoder
// on what they decode: its text must be OpenSSL's block encoding in lines
// of 64 characters, each ended by a line feed, and decode to the same bytes.
//
// Input: one byte choosing the read limit and the array start index, the
// rest the text (narrow as is, wide as UTF-16 code units, low byte first).
#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "OrvaneLib.h"
#include "frame/base64.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/text.h"
#include "library/Cov_c_Library.h"
#include "support.h"

namespace {

// The encoder's layout, built with OpenSSL's block encoder.
std::string ExpectedText(std::span<const uint8_t> bytes) {
  std::string all(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(all.data()), bytes.data(), static_cast<int>(bytes.size()));
  all.resize(static_cast<size_t>(n));
  std::string lines;
  for (size_t i = 0; i < all.size(); i += 64) lines += all.substr(i, 64) + "\n";
  return lines;
}

void CheckEncoding(const std::vector<uint8_t>& bytes) {
  std::string text;
  OVFUZZ_CHECK(ov::Base64Encode(bytes, &text) == ov::Base64Status::kOk);
  OVFUZZ_CHECK(text == ExpectedText(bytes));
  std::vector<uint8_t> again;
  const ov::Base64Status status = ov::Base64Decode(text, &again);
  if (bytes.empty()) {
    OVFUZZ_CHECK(status == ov::Base64Status::kReadFailed);
  } else {
    OVFUZZ_CHECK(status == ov::Base64Status::kOk && again == bytes);
  }
}

const LONG kStartIndexes[] = {0, 1, -1, INT32_MAX, INT32_MIN};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::Reader in(data, size);
  const uint8_t mode = in.U8();
  const std::span<const uint8_t> rest = in.Rest();
  const std::string_view narrow(reinterpret_cast<const char*>(rest.data()), rest.size());
  const size_t limits[] = {SIZE_MAX, 0, 1, 3, 48, narrow.size() / 2, narrow.size() + 10};
  const size_t limit = limits[(mode & 0x0F) % (sizeof limits / sizeof limits[0])];

  std::vector<uint8_t> bytes;
  const ov::Base64Status status = ov::Base64Decode(narrow, &bytes, limit);
  if (status == ov::Base64Status::kOk) {
    OVFUZZ_CHECK(!bytes.empty());
    OVFUZZ_CHECK(bytes.size() <= (limit == SIZE_MAX ? narrow.size() : limit));
    CheckEncoding(bytes);
  } else {
    OVFUZZ_CHECK(bytes.empty());
  }

  const std::u16string wide = ovfuzz::WideFromBytes(rest);
  std::vector<uint8_t> wide_bytes;
  const ov::Base64Status wide_status = ov::Base64DecodeWide(wide, &wide_bytes);
  if (wide_status == ov::Base64Status::kOk) CheckEncoding(wide_bytes);

  const LONG start = kStartIndexes[(mode >> 4) % (sizeof kStartIndexes / sizeof kStartIndexes[0])];
  ov::SetArrayStartIndex(start);
  Iov_c_Library* library = nullptr;
  OVFUZZ_CHECK(ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&library)) ==
               S_OK);
  ov::Bstr text(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
  SAFEARRAY* array = nullptr;
  const HRESULT hr = library->Base64ToBLOB(text.get(), &array);
  // Only a result that itself does not fit the index range is refused.
  const bool fits = static_cast<int64_t>(start) + static_cast<int64_t>(wide_bytes.size()) - 1 <= INT32_MAX;
  if (wide_status == ov::Base64Status::kOk && fits) {
    OVFUZZ_CHECK(hr == S_OK && array != nullptr);
    ovfuzz::CheckByteArray(array, start, wide_bytes);

    // And back through the encoder of the object.
    VARIANT blob;
    blob.vt = VT_ARRAY | VT_UI1;
    blob.parray = array;
    BSTR encoded = nullptr;
    OVFUZZ_CHECK(library->BLOBToBase64(blob, &encoded) == S_OK);
    OVFUZZ_CHECK(ov::WideToAnsi(ov::WideView(encoded)) == ExpectedText(wide_bytes));
    SysFreeString(encoded);
  } else {
    OVFUZZ_CHECK(FAILED(hr) && array == nullptr);
  }
  SafeArrayDestroy(array);
  library->Release();
  ov::SetArrayStartIndex(0);
  SetErrorInfo(0, nullptr);
  return 0;
}
