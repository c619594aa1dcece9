#include "frame/base64.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <utility>

#include "frame/ossl_ptr.h"
#include "frame/text.h"

namespace ov {

namespace {

// Clears what a memory stream holds before it is freed: the text may be
// key material on its way in or out.
void CleanseMemoryStream(BIO* mem) {
  BUF_MEM* buf = nullptr;
  if (BIO_get_mem_ptr(mem, &buf) > 0 && buf != nullptr && buf->data != nullptr)
    OPENSSL_cleanse(buf->data, buf->max);
}

// The Base64 filter over a memory stream, as both directions use it. The
// stream is cleansed before the chain is freed.
struct Base64Chain {
  OsslPtr<BIO> chain;
  BIO* mem = nullptr;

  ~Base64Chain() {
    if (mem != nullptr) CleanseMemoryStream(mem);
  }

  Base64Status Open() {
    OsslPtr<BIO> mem_owner(BIO_new(BIO_s_mem()));
    if (mem_owner == nullptr) return Base64Status::kMemoryStream;
    OsslPtr<BIO> filter_owner(BIO_new(BIO_f_base64()));
    if (filter_owner == nullptr) return Base64Status::kFilter;
    mem = mem_owner.get();
    chain.reset(BIO_push(filter_owner.release(), mem_owner.release()));
    return Base64Status::kOk;
  }
};

}  // namespace

Base64Status Base64Encode(std::span<const uint8_t> bytes, std::string* text) {
  text->clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return Base64Status::kTooLong;
  Base64Chain b64;
  if (Base64Status status = b64.Open(); status != Base64Status::kOk) return status;
  BIO* chain = b64.chain.get();
  BIO* mem = b64.mem;

  const int n = static_cast<int>(bytes.size());
  if (n != 0 && BIO_write(chain, bytes.data(), n) != n) return Base64Status::kWriteShort;
  if (BIO_flush(chain) <= 0) return Base64Status::kFlush;
  uint64_t length = BIO_number_written(mem);
  char* data = nullptr;
  long held = BIO_get_mem_data(mem, &data);
  if (held < 0 || static_cast<uint64_t>(held) < length) return Base64Status::kReadShort;
  text->assign(data, static_cast<size_t>(length));
  return Base64Status::kOk;
}

Base64Status Base64Decode(std::string_view text, std::vector<uint8_t>* bytes, size_t read_limit) {
  bytes->clear();
  if (read_limit == SIZE_MAX) read_limit = text.size();
  if (text.size() > static_cast<size_t>(INT_MAX) || read_limit > static_cast<size_t>(INT_MAX))
    return Base64Status::kTooLong;
  Base64Chain b64;
  if (Base64Status status = b64.Open(); status != Base64Status::kOk) return status;
  BIO* chain = b64.chain.get();
  BIO* mem = b64.mem;

  // The text goes into the memory stream directly, below the filter. An
  // exhausted memory stream must read as the end of the text: by default it
  // asks to be retried, and the filter then stops after its first block of
  // input and returns a cut-short result.
  if (!text.empty() && BIO_write(mem, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
    return Base64Status::kWriteShort;
  BIO_set_mem_eof_return(mem, 0);
  if (read_limit == 0) return Base64Status::kReadFailed;
  std::vector<uint8_t> buffer(read_limit);
  // One read normally returns everything; read on until the filter has
  // nothing more, so that no layout of the filter's input loses data.
  size_t total = 0;
  while (total < buffer.size()) {
    int got = BIO_read(chain, buffer.data() + total, static_cast<int>(buffer.size() - total));
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  if (total == 0) {
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return Base64Status::kReadFailed;
  }
  OPENSSL_cleanse(buffer.data() + total, buffer.size() - total);
  buffer.resize(total);
  *bytes = std::move(buffer);
  return Base64Status::kOk;
}

Base64Status Base64DecodeWide(std::u16string_view s, std::vector<uint8_t>* bytes) {
  std::string narrow = WideToAnsi(s);
  Base64Status status = Base64Decode(narrow, bytes, s.size());
  OPENSSL_cleanse(narrow.data(), narrow.size());
  return status;
}

}  // namespace ov
