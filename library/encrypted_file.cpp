// EncryptFile and DecryptFile of the library object.
//
// An encrypted file is a four-byte little-endian header holding the plain
// file's length L, followed by the cipher text of the plain bytes and, when
// a hash algorithm is given, of a 37-byte digest block (the plain file's
// digest, zero-filled to 37 bytes), finished with the context's final step
// (PKCS#7 padding for block ciphers). Key and IV come from the pass phrase
// and salt as for the cipher objects, so the body after the header is what
// the incremental cipher object produces for the same input.
//
// Both directions stream in 4096-byte pieces with fixed buffers, whatever
// the file size. The output replaces the target only when the call
// succeeds (frame/output_file.h): a failing call never destroys an existing
// output file, a failed decryption leaves no partial plain file (the
// digest is checked before Commit), and input and output may name the same
// file.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include <openssl/crypto.h>

#include "cipher/Cov_c_Cipher.h"
#include "cipher/cipher_engine.h"
#include "frame/error_report.h"
#include "frame/message_catalogue.h"
#include "frame/bstr.h"
#include "frame/text.h"
#include "hash/digest.h"
#include "library/Cov_c_Library.h"
#include "frame/output_file.h"
#include "runtime/os/os.h"

namespace ov {

namespace {

constexpr HRESULT kCipherFailed = CatalogueCode(0xC2040110);
constexpr HRESULT kUnknownAlgorithm = CatalogueCode(0xC2050101);
constexpr HRESULT kCipherRequired = CatalogueCode(0xC2050204);
constexpr HRESULT kCannotOpenInput = CatalogueCode(0xC2050205);
constexpr HRESULT kCannotOpenOutput = CatalogueCode(0xC2050206);
constexpr HRESULT kNoFileSize = CatalogueCode(0xC2050207);
constexpr HRESULT kCannotWriteLength = CatalogueCode(0xC2050208);
constexpr HRESULT kCannotRead = CatalogueCode(0xC2050209);
constexpr HRESULT kCannotWrite = CatalogueCode(0xC205020A);
constexpr HRESULT kCannotRewind = CatalogueCode(0xC205020B);
constexpr HRESULT kCannotReadLength = CatalogueCode(0xC205020C);
constexpr HRESULT kFinalBlockFailed = CatalogueCode(0xC205020D);
constexpr HRESULT kSignatureMismatch = CatalogueCode(0xC205020E);

constexpr char kEncryptFile[] = "Cov_c_Library::EncryptFile()";
constexpr char kDecryptFile[] = "Cov_c_Library::DecryptFile()";

constexpr size_t kPiece = Cov_c_Library::kFilePiece;
constexpr size_t kDigestBlock = Cov_c_Library::kDigestBlockSize;
constexpr size_t kHeaderSize = 4;
// The header's length is read as a signed 32-bit value.
constexpr int64_t kMaxInputSize = 0x7FFFFFFF;

// Input and output buffers, wiped on every way out: they hold plain text.
struct Buffers {
  uint8_t in[kPiece];
  uint8_t out[kPiece + 256];
  Buffers() = default;
  ~Buffers() {
    OPENSSL_cleanse(in, sizeof in);
    OPENSSL_cleanse(out, sizeof out);
  }
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
};

std::optional<std::string> FileName(BSTR name) {
  if (IsAbsent(name)) return std::nullopt;
  std::string narrow = WideToAnsi(WideView(name));
  if (narrow.empty() || narrow.find('\0') != std::string::npos) return std::nullopt;
  return narrow;
}

// What both directions set up before the data flow: the cipher context,
// the digest when a hash algorithm is given, the input file and the
// pending output.
struct FileJob {
  CipherContext cipher;
  DigestContext digest;
  bool with_digest = false;
  ovos::File input;
  ReplacementFile output;
};

// The common beginning: argument checks, context set-up, digest, files.
[[nodiscard]] HRESULT Prepare(const char* source, bool encrypt, long cipherAlgorithm, long signAlgorithm, BSTR passPhrase,
                              BSTR salt, BSTR inFile, BSTR outFile, FileJob* job) {
  HRESULT hr = Cov_c_Cipher::sValidateCipherParams(cipherAlgorithm, passPhrase, salt, nullptr, kKeyKindPassPhrase);
  if (FAILED(hr)) return hr;
  if (cipherAlgorithm == ORVANE_CIPHER_ALGORITHM_NONE) return ReportCatalogueError(kCipherRequired, source);
  const CipherEntry* cipher = Cov_c_Cipher::sGetCipher(cipherAlgorithm);
  if (cipher == nullptr) return ReportCatalogueError(kUnknownAlgorithm, source);
  Cov_c_Cipher::sInitContext(&job->cipher, *cipher, passPhrase, salt, encrypt ? kDirectionEncrypt : kDirectionDecrypt,
                             kKeyKindPassPhrase);
  if (signAlgorithm != ORVANE_HASH_ALGORITHM_NONE) {
    // The digest block holds 37 bytes: a longer digest (SHA-384, SHA-512)
    // cannot travel in the file.
    const DigestAlgorithm* digest = sGetDigest(signAlgorithm, 2);
    if (digest == nullptr || digest->size > kDigestBlock) {
      job->cipher.Reset();
      return ReportCatalogueError(kUnknownAlgorithm, source);
    }
    if (!job->digest.Init(digest)) return ReportCatalogueError(E_FAIL, source);
    job->with_digest = true;
  }
  const std::optional<std::string> in_name = FileName(inFile);
  if (in_name.has_value())
    job->input = ovos::File::Open(in_name->c_str(), ovos::Access::kRead, ovos::Disposition::kOpenExisting);
  if (!job->input.open()) return ReportCatalogueError(kCannotOpenInput, source);
  const std::optional<std::string> out_name = FileName(outFile);
  if (!out_name.has_value() || !job->output.Open(*out_name)) return ReportCatalogueError(kCannotOpenOutput, source);
  return S_OK;
}

// Reads exactly n bytes unless the file ends first; returns the count or -1.
int64_t ReadFully(ovos::File* file, uint8_t* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    const int64_t got = file->Read(buffer + done, n - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

}  // namespace

HRESULT Cov_c_Library::EncryptFile(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, ORVANE_HASH_ALGORITHM signAlgorithm,
                                   BSTR passPhrase, BSTR salt, BSTR inFile, BSTR outFile) {
  FileJob job;
  HRESULT hr = Prepare(kEncryptFile, true, cipherAlgorithm, signAlgorithm, passPhrase, salt, inFile, outFile, &job);
  if (FAILED(hr)) return hr;

  const int64_t size = job.input.Seek(0, 2);
  if (size < 0 || size > kMaxInputSize) return ReportCatalogueError(kNoFileSize, kEncryptFile);
  if (job.input.Seek(0, 0) != 0) return ReportCatalogueError(kCannotRewind, kEncryptFile);
  const uint32_t length = static_cast<uint32_t>(size);
  const uint8_t header[kHeaderSize] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                       static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  if (!job.output.Write(header, sizeof header) || !job.output.Flush())
    return ReportCatalogueError(kCannotWriteLength, kEncryptFile);

  Buffers buffers;
  size_t produced = 0;
  // Exactly the L bytes the header announces, even if the file changes
  // meanwhile: a file that shrinks is a read failure.
  for (int64_t left = size; left > 0;) {
    const size_t want = left < static_cast<int64_t>(kPiece) ? static_cast<size_t>(left) : kPiece;
    const int64_t got = job.input.Read(buffers.in, want);
    if (got <= 0) return ReportCatalogueError(kCannotRead, kEncryptFile);
    const size_t n = static_cast<size_t>(got);
    if (job.with_digest && !job.digest.Update(buffers.in, n)) return ReportCatalogueError(E_FAIL, kEncryptFile);
    if (!job.cipher.Update(buffers.out, &produced, buffers.in, n))
      return ReportCatalogueError(kCipherFailed, kEncryptFile);
    if (!job.output.Write(buffers.out, produced)) return ReportCatalogueError(kCannotWrite, kEncryptFile);
    left -= got;
  }
  if (job.with_digest) {
    uint8_t block[kMaxDigestSize + kDigestBlock] = {};
    size_t digest_length = 0;
    if (!job.digest.Final(block, &digest_length)) return ReportCatalogueError(E_FAIL, kEncryptFile);
    const bool ok = job.cipher.Update(buffers.out, &produced, block, kDigestBlock);
    OPENSSL_cleanse(block, sizeof block);
    if (!ok) return ReportCatalogueError(kCipherFailed, kEncryptFile);
    if (!job.output.Write(buffers.out, produced)) return ReportCatalogueError(kCannotWrite, kEncryptFile);
  }
  if (!job.cipher.Final(buffers.out, &produced)) return ReportCatalogueError(kCipherFailed, kEncryptFile);
  if (!job.output.Write(buffers.out, produced)) return ReportCatalogueError(kCannotWrite, kEncryptFile);
  job.input.Close();
  if (!job.output.Commit()) return ReportCatalogueError(kCannotWrite, kEncryptFile);
  return S_OK;
}

HRESULT Cov_c_Library::DecryptFile(ORVANE_CIPHER_ALGORITHM cipherAlgorithm, ORVANE_HASH_ALGORITHM signAlgorithm,
                                   BSTR passPhrase, BSTR salt, BSTR inFile, BSTR outFile) {
  FileJob job;
  HRESULT hr = Prepare(kDecryptFile, false, cipherAlgorithm, signAlgorithm, passPhrase, salt, inFile, outFile, &job);
  if (FAILED(hr)) return hr;

  uint8_t header[kHeaderSize];
  if (ReadFully(&job.input, header, sizeof header) != static_cast<int64_t>(sizeof header))
    return ReportCatalogueError(kCannotReadLength, kDecryptFile);
  const int64_t length = static_cast<int64_t>(header[0]) | static_cast<int64_t>(header[1]) << 8 |
                         static_cast<int64_t>(header[2]) << 16 | static_cast<int64_t>(header[3]) << 24;

  Buffers buffers;
  // The decrypted bytes beyond the L plain ones: the digest block as it
  // arrived. More than a block's worth is dropped.
  uint8_t received[kDigestBlock] = {};
  size_t received_length = 0;
  int64_t written = 0;
  for (;;) {
    const int64_t got = job.input.Read(buffers.in, kPiece);
    if (got < 0) return ReportCatalogueError(kCannotRead, kDecryptFile);
    const bool last = got == 0;
    size_t produced = 0;
    if (last) {
      if (!job.cipher.Final(buffers.out, &produced)) return ReportCatalogueError(kFinalBlockFailed, kDecryptFile);
    } else if (!job.cipher.Update(buffers.out, &produced, buffers.in, static_cast<size_t>(got))) {
      return ReportCatalogueError(kCipherFailed, kDecryptFile);
    }
    size_t plain = produced;
    if (job.with_digest) {
      plain = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(produced), length - written));
      const size_t rest = std::min(produced - plain, kDigestBlock - received_length);
      std::memcpy(received + received_length, buffers.out + plain, rest);
      received_length += rest;
      if (!job.digest.Update(buffers.out, plain)) return ReportCatalogueError(E_FAIL, kDecryptFile);
    }
    if (!job.output.Write(buffers.out, plain)) return ReportCatalogueError(kCannotWrite, kDecryptFile);
    written += static_cast<int64_t>(plain);
    if (last) break;
  }
  if (job.with_digest) {
    uint8_t computed[kMaxDigestSize];
    size_t digest_length = 0;
    if (!job.digest.Final(computed, &digest_length)) return ReportCatalogueError(E_FAIL, kDecryptFile);
    const bool match = CRYPTO_memcmp(computed, received, digest_length) == 0;
    OPENSSL_cleanse(computed, sizeof computed);
    OPENSSL_cleanse(received, sizeof received);
    if (!match) return ReportCatalogueError(kSignatureMismatch, kDecryptFile);
  }
  job.input.Close();
  if (!job.output.Commit()) return ReportCatalogueError(kCannotWrite, kDecryptFile);
  return S_OK;
}

}  // namespace ov
