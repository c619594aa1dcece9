// DecryptFile on arbitrary encrypted files: the input's bytes, written to
// a file in the process's temporary directory, decrypted under a chosen
// catalogue row, digest, pass phrase and salt. Whatever the bytes, a
// failing call leaves no plain file behind (no output where there was
// none, an existing output byte for byte as it was, an input that is also
// the output untouched) and no temporary file; a succeeding one leaves the
// output in place.
//
// Input: two selector bytes (decrypt_file_input.h), then the file.
#include <filesystem>
#include <string>

#include "OrvaneLib.h"
#include "decrypt_file_input.h"
#include "frame/bstr.h"
#include "library/Cov_c_Library.h"
#include "support.h"

namespace {

bool OnlyExpectedEntries(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "in.enc" && name != "out") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovfuzz::Reader in(data, size);
  const ovfuzz::DecryptSelector sel = ovfuzz::DecryptSelector::Read(&in);
  const std::span<const uint8_t> file = in.Rest();

  ovfuzz::ClearTempDir();
  const std::string dir = ovfuzz::TempDir();
  const std::string input = dir + "/in.enc";
  const std::string output = sel.output == ovfuzz::kOutputSame ? input : dir + "/out";
  OVFUZZ_CHECK(ovfuzz::WriteWholeFile(input, file));
  static const uint8_t kExisting[] = "an existing output file\n";
  if (sel.output == ovfuzz::kOutputExisting) OVFUZZ_CHECK(ovfuzz::WriteWholeFile(output, kExisting));
  const std::vector<uint8_t> before = ovfuzz::ReadWholeFile(output);

  Iov_c_Library* library = nullptr;
  OVFUZZ_CHECK(ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&library)) ==
               S_OK);
  ov::Bstr pass(SysAllocString(sel.empty_pass ? u"" : ovfuzz::kFilePassPhrase));
  ov::Bstr salt;
  if (sel.salt == 0) salt.reset(ov::AnsiToBstr(ovfuzz::kFileSalt));
  if (sel.salt == 2) salt.reset(SysAllocString(u"ab"));
  ov::Bstr in_name(ov::AnsiToBstr(input));
  ov::Bstr out_name(ov::AnsiToBstr(output));
  const HRESULT hr = library->DecryptFile(static_cast<ORVANE_CIPHER_ALGORITHM>(sel.cipher),
                                          static_cast<ORVANE_HASH_ALGORITHM>(sel.hash), pass.get(), salt.get(),
                                          in_name.get(), out_name.get());
  library->Release();

  OVFUZZ_CHECK(OnlyExpectedEntries(dir));
  if (SUCCEEDED(hr)) {
    OVFUZZ_CHECK(std::filesystem::is_regular_file(output));
  } else if (sel.output == ovfuzz::kOutputFresh) {
    OVFUZZ_CHECK(!std::filesystem::exists(output));
  } else {
    OVFUZZ_CHECK(ovfuzz::ReadWholeFile(output) == before);
  }
  if (sel.output != ovfuzz::kOutputSame || FAILED(hr))
    OVFUZZ_CHECK(ovfuzz::ReadWholeFile(input) == std::vector<uint8_t>(file.begin(), file.end()));
  SetErrorInfo(0, nullptr);
  return 0;
}
