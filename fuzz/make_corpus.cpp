// Writes the seed corpora of the fuzz targets from the library's own output:
// hexadecimal and Base64 text of random bytes, keys it generated and
// exported in every format, files it encrypted, and call programs for the
// dispatch target.
//
//   fuzz_make_corpus <dir>     writes <dir>/<target>/<name> (fuzz/corpus)
//
// Every seed is small (a few KB at most). Keys and random bytes differ
// from run to run; the seeds only need to be valid, not stable.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "certificate_input.h"
#include "decrypt_file_input.h"
#include "dispatch_program.h"
#include "frame/base64.h"
#include "frame/bstr.h"
#include "frame/byte_arrays.h"
#include "frame/hex.h"
#include "frame/text.h"
#include "key_import_input.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "library/Cov_c_Library.h"
#include "random/prng_state.h"
#include "ovclient/variant.h"
#include "support.h"

namespace {

using ovfuzz::Writer;

// Set once by main before any of the seed functions run, and read only by Seed. It has to be
// filled first, because an empty value would turn each path into one directly under the file
// system root.
std::string g_root;

// Stores one input as <g_root>/<target>/<name>. Creating the directory is harmless when it already
// exists, so the callers need no set-up per target. Names have to be unique within a target, since
// two seeds of one name share a path.
void Seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string dir = g_root + "/" + target;
  std::filesystem::create_directories(dir);
  if (!ovfuzz::WriteWholeFile(dir + "/" + name, bytes)) ovfuzz::Fail("cannot write a seed");
}

// Takes the bytes from the library's own generator, so InitLibrary has to come first. A length of
// 0 is in use: the empty-blowfish-ecb job asks for no bytes and relies on the generator still
// reporting success.
std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  if (!ov::RandomBytes(bytes.data(), n)) ovfuzz::Fail("the generator refused");
  return bytes;
}

// Meant for export text, meaning PEM and hexadecimal digits, where each UTF-16 unit becomes
// exactly one byte. Text outside ASCII would depend on the narrow conversion.
std::string Narrow(BSTR s) { return ov::WideToAnsi(ov::WideView(s)); }

// Prints the call's label and its HRESULT before giving up, because Fail is handed only a fixed
// message. It tests FAILED, so success codes other than S_OK pass too.
void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) {
    std::fprintf(stderr, "%s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    ovfuzz::Fail("a library call the seeds need");
  }
}

// --- Hex and Base64 -------------------------------------------------------------

void HexSeeds() {
  // Encoded, these give 2, 32 and 200 digits.
  const size_t sizes[] = {1, 16, 100};
  for (size_t size : sizes) {
    const std::string hex = ov::HexEncode(RandomBytes(size));
    Writer w;
    // Mode byte 0 selects no byte limit and the first start index, which is 0, so the whole text
    // gets decoded.
    w.U8(0).Bytes(hex);
    Seed("hex", "upper-" + std::to_string(size), w.bytes());
    // Wide text of the same digits.
    Writer wide;
    // The low four bits of 0x13 limit the decoders to 3 bytes, and the high bits pick entry 1 of
    // the target's start indexes, which is 1. The 16 and 100 byte texts are therefore cut short,
    // while the 1 byte text stays below the limit.
    wide.U8(0x13);
    // Each digit is followed by a zero byte, which makes one UTF-16 unit, low byte first: '4' is
    // written as 34 00. The target also reads the same bytes as narrow text, and there they end
    // after the first digit.
    for (char c : hex) wide.U8(static_cast<uint8_t>(c)).U8(0);
    Seed("hex", "wide-" + std::to_string(size), wide.bytes());
  }
  Writer odd;
  // 0x25 means a limit of 5 bytes and start index -1. The 23 characters form 12 pairs, the last
  // being g with the terminator, so under this limit the narrow decoder returns the five bytes of
  // abcdefABCD. HexToBLOB has no such limit, and it refuses text with an odd number of units.
  odd.U8(0x25).Bytes("abcdefABCDEF0123456789g");
  Seed("hex", "lower-odd", odd.bytes());
}

void Base64Seeds() {
  // 1, 2 and 3 bytes give the three endings Base64 has: two padding signs, one, and none. 48 bytes
  // fill exactly 64 characters, so 47 and 49 lie on either side of that length, the first with one
  // padding sign and the second running on to 68 characters.
  const size_t sizes[] = {1, 2, 3, 47, 48, 49, 200};
  for (size_t size : sizes) {
    std::string text;
    if (ov::Base64Encode(RandomBytes(size), &text) != ov::Base64Status::kOk) ovfuzz::Fail("Base64Encode");
    Writer w;
    w.U8(0).Bytes(text);
    Seed("base64", "narrow-" + std::to_string(size), w.bytes());
    Writer wide;
    wide.U8(0x10);
    for (char c : text) wide.U8(static_cast<uint8_t>(c)).U8(0);
    Seed("base64", "wide-" + std::to_string(size), wide.bytes());
  }
}

// --- Keys ------------------------------------------------------------------------------

using ovfuzz::KeyImportSelector;

// Lays out a seed as KeyImportSelector::Read and the target expect: the selector byte, then the
// text up to the end of the input with no length. The selector must not ask for kPassFromInput,
// because the target would then read a pass phrase chunk first and no such chunk is written here.
void KeySeed(const std::string& name, KeyImportSelector sel, BSTR text) {
  Writer w;
  w.U8(sel.Byte());
  const std::string narrow = Narrow(text);
  if (sel.wide) {
    for (char c : narrow) w.U8(static_cast<uint8_t>(c)).U8(0);
  } else {
    w.Bytes(narrow);
  }
  Seed("key_import", name, w.bytes());
}

// Exports one part of a key in each format and pass-phrase form.
template <class ExportFn>
void KeySeedsOfPart(const std::string& prefix, bool dsa, int part, ExportFn export_part) {
  ov::Bstr fixed(SysAllocString(ovfuzz::kPassPhrase));
  // fmt and algo go to the export call, while pass and wide only describe to the target how the
  // result is to be read. The two halves have to agree: a row that encrypts needs kPassFixed, or
  // the target would import the text without its pass phrase.
  struct Form {
    const char* name;
    long fmt;
    long algo;
    int pass;
    bool wide;
  } forms[] = {
      {"pem", ORVANE_EXPORT_FORMAT_PEM, ORVANE_CIPHER_ALGORITHM_NONE, ovfuzz::kPassAbsent, false},
      {"der", ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, ovfuzz::kPassAbsent, false},
      {"pem-des3", ORVANE_EXPORT_FORMAT_PEM, ORVANE_CIPHER_ALGORITHM_DES3_CBC, ovfuzz::kPassFixed, false},
      {"pem-blowfish-wide", ORVANE_EXPORT_FORMAT_PEM, ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, ovfuzz::kPassFixed, true},
  };
  for (const Form& f : forms) {
    // Parameters and public keys are never encrypted; one plain form is enough.
    if (part != ovfuzz::kPartPrivate && f.algo != ORVANE_CIPHER_ALGORITHM_NONE) continue;
    ov::Bstr text;
    // Only rows marked kPassFixed hand over a pass phrase; the plain ones pass null. The label in
    // a failure message is just the form's name, without the key's prefix.
    Check(export_part(f.fmt, f.algo, f.pass == ovfuzz::kPassFixed ? fixed.get() : nullptr, text.out()), f.name);
    KeyImportSelector sel;
    sel.dsa = dsa;
    sel.part = part;
    // Byte keeps only the lowest bit of the format, which is enough for PEM (0) and DER (1). An
    // RSA private key in the pem-blowfish-wide form gives 2 << 4 for the pass phrase plus 0x40 for
    // wide text, which is 0x60.
    sel.format = f.fmt;
    sel.pass = f.pass;
    sel.wide = f.wide;
    KeySeed(prefix + "-" + f.name, sel, text.get());
  }
}

// Text a writer put into a memory stream.
template <class WriteFn>
std::string StreamText(WriteFn write) {
  // The callback follows the OpenSSL convention of returning 1 for success, and any other value
  // stops the run, so a half-written form never becomes a seed.
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr || write(bio) != 1) ovfuzz::Fail("cannot write a standard key form");
  char* data = nullptr;
  // BIO_get_mem_data returns a pointer into the stream's own buffer, which has no terminator. The
  // text is therefore copied by length, and copied before BIO_free releases the buffer.
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n));
  BIO_free(bio);
  return text;
}

// Takes the return value of an i2d function directly: a length when positive, a failure when zero
// or negative. Testing it here keeps a negative value from turning into a huge size_t. The buffer
// stays the caller's to free.
std::string HexOf(const unsigned char* der, int n) {
  if (n <= 0) ovfuzz::Fail("cannot encode a standard key form");
  return ov::HexEncode(std::span<const uint8_t>(der, static_cast<size_t>(n)));
}

// The forms openssl writes of a key, which the imports read besides their
// own: PKCS#8 (plain, and encrypted with PBES2 and AES-256 under the fixed
// pass phrase as UTF-8) and SubjectPublicKeyInfo, in PEM and DER.
void StandardKeySeeds(const std::string& prefix, bool dsa, BSTR private_der_hex) {
  const std::vector<uint8_t> der = ov::HexDecodeWide(private_der_hex, 0);
  // d2i_PrivateKey moves the pointer it is given past the bytes it has read, so it gets this copy
  // rather than the vector's own pointer. The key it returns is a new object, owned here until
  // EVP_PKEY_free.
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PrivateKey(dsa ? EVP_PKEY_DSA : EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  if (key == nullptr) ovfuzz::Fail("cannot decode a key for the standard forms");
  // OpenSSL takes the pass phrase as bytes, so its encoding matters. The constant has 16
  // characters, one of them outside ASCII, and becomes 17 bytes in UTF-8.
  const std::string pass = ov::WideToUtf8(ovfuzz::kPassPhrase);
  // A null output pointer makes the i2d functions allocate the buffer themselves, which is why
  // each result is released with OPENSSL_free.
  unsigned char* out = nullptr;
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
  const std::string p8_der = HexOf(out, n);
  OPENSSL_free(out);
  PKCS8_PRIV_KEY_INFO_free(p8);
  // Has to be null again before the next encoding. Otherwise i2d_PUBKEY would take the pointer for
  // a buffer supplied by the caller and write into memory that has just been freed.
  out = nullptr;
  n = i2d_PUBKEY(key, &out);
  const std::string spki_der = HexOf(out, n);
  OPENSSL_free(out);
  // The table holds finished text: each StreamText call runs while the array is being initialised,
  // so key and pass are needed only up to that point and the loop below works on strings alone.
  struct Form {
    const char* name;
    int part;
    long fmt;
    int pass;
    std::string text;
  } forms[] = {
      {"pkcs8-pem", ovfuzz::kPartPrivate, ORVANE_EXPORT_FORMAT_PEM, ovfuzz::kPassAbsent,
       StreamText([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })},
      {"pkcs8-pem-aes256", ovfuzz::kPartPrivate, ORVANE_EXPORT_FORMAT_PEM, ovfuzz::kPassFixed,
       StreamText([&](BIO* b) {
         // The pass phrase is given with its length in bytes, so the password callback and its
         // argument can stay null.
         return PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_256_cbc(), pass.data(), static_cast<int>(pass.size()),
                                              nullptr, nullptr);
       })},
      {"pkcs8-der", ovfuzz::kPartPrivate, ORVANE_EXPORT_FORMAT_DER, ovfuzz::kPassAbsent, p8_der},
      {"spki-pem", ovfuzz::kPartPublic, ORVANE_EXPORT_FORMAT_PEM, ovfuzz::kPassAbsent,
       StreamText([&](BIO* b) { return PEM_write_bio_PUBKEY(b, key); })},
      {"spki-der", ovfuzz::kPartPublic, ORVANE_EXPORT_FORMAT_DER, ovfuzz::kPassAbsent, spki_der},
  };
  for (const Form& f : forms) {
    KeyImportSelector sel;
    sel.dsa = dsa;
    sel.part = f.part;
    sel.format = f.fmt;
    sel.pass = f.pass;
    // The text is widened only because KeySeed takes a BSTR. wide keeps its default of false, so
    // KeySeed narrows it again and writes one byte per character.
    ov::Bstr text(ov::AnsiToBstr(f.text));
    KeySeed(prefix + "-" + f.name, sel, text.get());
  }
  EVP_PKEY_free(key);
}

// Generates each key once and derives all of its seeds from that one object: the library's own
// export forms through KeySeedsOfPart, then the OpenSSL forms from the private key's DER text. The
// part in the prefix, such as rsa512-private, keeps the first group's names apart from names like
// rsa512-pkcs8-pem.
void KeySeeds() {
  for (LONG bits : {512, 1024}) {
    Iov_c_RSAKey* rsa = nullptr;
    Check(ov::Cov_c_RSAKey::CreateInstance(nullptr, IID_Iov_c_RSAKey, reinterpret_cast<void**>(&rsa)), "RSA key");
    Check(rsa->GenerateKey(ORVANE_RSA_KEY_EXPONENT_10001, bits), "RSA GenerateKey");
    const std::string prefix = "rsa" + std::to_string(bits);
    // KeySeedsOfPart deals in plain long values and serves both classes, so each lambda casts to
    // the enumerations its method takes. Capturing by reference is sound because the lambda is
    // called only during this call, before the key is released.
    KeySeedsOfPart(prefix + "-private", false, ovfuzz::kPartPrivate, [&](long fmt, long algo, BSTR pass, BSTR* out) {
      return rsa->ExportPrivateKey(static_cast<ORVANE_EXPORT_FORMAT>(fmt), static_cast<ORVANE_CIPHER_ALGORITHM>(algo),
                                   pass, out);
    });
    KeySeedsOfPart(prefix + "-public", false, ovfuzz::kPartPublic, [&](long fmt, long algo, BSTR pass, BSTR* out) {
      return rsa->ExportPublicKey(static_cast<ORVANE_EXPORT_FORMAT>(fmt), static_cast<ORVANE_CIPHER_ALGORITHM>(algo),
                                  pass, out);
    });
    ov::Bstr der;
    Check(rsa->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, der.out()), "RSA DER");
    StandardKeySeeds(prefix, false, der.get());
    rsa->Release();
  }

  Iov_c_DSAKey* dsa = nullptr;
  Check(ov::Cov_c_DSAKey::CreateInstance(nullptr, IID_Iov_c_DSAKey, reinterpret_cast<void**>(&dsa)), "DSA key");
  // DSA parameters have to exist before a key can be made, since the key pair is computed within
  // them.
  Check(dsa->GenerateParameters(512, nullptr), "DSA GenerateParameters");
  Check(dsa->GenerateKey(), "DSA GenerateKey");
  auto as_format = [](long fmt) { return static_cast<ORVANE_EXPORT_FORMAT>(fmt); };
  auto as_algo = [](long algo) { return static_cast<ORVANE_CIPHER_ALGORITHM>(algo); };
  KeySeedsOfPart("dsa512-private", true, ovfuzz::kPartPrivate, [&](long fmt, long algo, BSTR pass, BSTR* out) {
    return dsa->ExportPrivateKey(as_format(fmt), as_algo(algo), pass, out);
  });
  KeySeedsOfPart("dsa512-public", true, ovfuzz::kPartPublic, [&](long fmt, long algo, BSTR pass, BSTR* out) {
    return dsa->ExportPublicKey(as_format(fmt), as_algo(algo), pass, out);
  });
  // Exported from the same object as the keys, so these are the very parameters those keys belong
  // to. The encrypted rows are skipped for this part, which leaves two seeds, pem and der.
  KeySeedsOfPart("dsa512-parameters", true, ovfuzz::kPartParameters, [&](long fmt, long algo, BSTR pass, BSTR* out) {
    return dsa->ExportParameters(as_format(fmt), as_algo(algo), pass, out);
  });
  ov::Bstr der;
  Check(dsa->ExportPrivateKey(ORVANE_EXPORT_FORMAT_DER, ORVANE_CIPHER_ALGORITHM_NONE, nullptr, der.out()), "DSA DER");
  StandardKeySeeds("dsa512", true, der.get());
  dsa->Release();
}

// --- Encrypted files ---------------------------------------------------------------------

void DecryptFileSeeds() {
  // Each job writes a random plain file, has the library encrypt it, and stores the selector
  // followed by the encrypted bytes. All jobs share the two temporary paths, so from the second
  // job on EncryptFile writes to a path that already holds the previous result.
  Iov_c_Library* library = nullptr;
  Check(ov::Cov_c_Library::CreateInstance(nullptr, IID_Iov_c_Library, reinterpret_cast<void**>(&library)), "library");
  const std::string plain_path = ovfuzz::TempDir() + "/plain";
  const std::string enc_path = ovfuzz::TempDir() + "/plain.enc";
  ov::Bstr plain_name(ov::AnsiToBstr(plain_path));
  ov::Bstr enc_name(ov::AnsiToBstr(enc_path));
  // The selector gets only cipher, hash and output from this function. Pass phrase and salt are
  // therefore the shared ovfuzz constants rather than values chosen per job.
  ov::Bstr pass(SysAllocString(ovfuzz::kFilePassPhrase));
  ov::Bstr salt(ov::AnsiToBstr(ovfuzz::kFileSalt));
  // size is the length of the plain file. The lengths mix whole and broken blocks: 40 and 64 bytes
  // are 5 and 8 full blocks of 8, 17 is two such blocks and one byte, 50 is three blocks of 16 and
  // two bytes, and 0 leaves nothing to encrypt.
  struct Job {
    const char* name;
    long cipher;
    long hash;
    size_t size;
    int output;
  } jobs[] = {
      {"blowfish-cbc-sha1", ORVANE_CIPHER_ALGORITHM_BLOWFISH_CBC, ORVANE_HASH_ALGORITHM_SHA1, 100,
       ovfuzz::kOutputFresh},
      {"des-cbc-none", ORVANE_CIPHER_ALGORITHM_DES_CBC, ORVANE_HASH_ALGORITHM_NONE, 40, ovfuzz::kOutputExisting},
      {"rc4-md5", ORVANE_CIPHER_ALGORITHM_RC4, ORVANE_HASH_ALGORITHM_MD5, 300, ovfuzz::kOutputSame},
      {"cast5-cfb-ripemd", ORVANE_CIPHER_ALGORITHM_CAST5_CFB, ORVANE_HASH_ALGORITHM_RIPEMD160, 17,
       ovfuzz::kOutputFresh},
      {"des3-ecb-md2", ORVANE_CIPHER_ALGORITHM_DES3_ECB, ORVANE_HASH_ALGORITHM_MD2, 64, ovfuzz::kOutputFresh},
      {"idea-ofb-sha1", ORVANE_CIPHER_ALGORITHM_IDEA_OFB, ORVANE_HASH_ALGORITHM_SHA1, 33, ovfuzz::kOutputExisting},
      {"twofish-cbc-sha1", ORVANE_CIPHER_ALGORITHM_TWOFISH_CBC, ORVANE_HASH_ALGORITHM_SHA1, 50, ovfuzz::kOutputFresh},
      {"rijndael-cfb-128", ORVANE_CIPHER_ALGORITHM_RIJNDAEL_CFB_128, ORVANE_HASH_ALGORITHM_NONE, 20,
       ovfuzz::kOutputFresh},
      {"serpent-ecb-256-md5", ORVANE_CIPHER_ALGORITHM_SERPENT_ECB_256, ORVANE_HASH_ALGORITHM_MD5, 70,
       ovfuzz::kOutputFresh},
      {"empty-blowfish-ecb", ORVANE_CIPHER_ALGORITHM_BLOWFISH_ECB, ORVANE_HASH_ALGORITHM_SHA1, 0, ovfuzz::kOutputFresh},
  };
  for (const Job& job : jobs) {
    if (!ovfuzz::WriteWholeFile(plain_path, RandomBytes(job.size))) ovfuzz::Fail("plain file");
    Check(library->EncryptFile(static_cast<ORVANE_CIPHER_ALGORITHM>(job.cipher),
                               static_cast<ORVANE_HASH_ALGORITHM>(job.hash), pass.get(), salt.get(), plain_name.get(),
                               enc_name.get()),
          job.name);
    ovfuzz::DecryptSelector sel;
    sel.cipher = job.cipher;
    sel.hash = job.hash;
    sel.output = job.output;
    Writer w;
    sel.Write(&w);
    // The encrypted file goes in last and without a length, so nothing may be written after it.
    w.Bytes(ovfuzz::ReadWholeFile(enc_path));
    Seed("decrypt_file", job.name, w.bytes());
  }
  library->Release();
}

// --- Certificates ------------------------------------------------------------------------

VARIANT Strings(const std::vector<std::u16string>& items) { return ovclient::Variant::StrArray(items).release(); }

// Builds one certificate per signer type, signed with the same key it carries, and stores it as
// PEM and as DER text. The RSA one is also stored as a PKCS#12 file, and a last seed spells out
// certificate fields by hand instead of a finished certificate.
void CertificateSeeds() {
  using ovfuzz::CertificateSelector;
  struct Signer {
    const char* name;
    bool dsa;
  } signers[] = {{"rsa", false}, {"dsa", true}};
  for (const Signer& signer : signers) {
    // Takes over the single reference that CreateInstance returned through dsa or rsa, without
    // adding one. The one Release at the end of the loop body is thus the right count for either
    // class.
    Iov_c_ExportableKey* key = nullptr;
    if (signer.dsa) {
      Iov_c_DSAKey* dsa = nullptr;
      Check(ov::Cov_c_DSAKey::CreateInstance(nullptr, IID_Iov_c_DSAKey, reinterpret_cast<void**>(&dsa)), "DSA key");
      Check(dsa->GenerateParameters(512, nullptr), "DSA parameters");
      Check(dsa->GenerateKey(), "DSA key");
      key = dsa;
    } else {
      Iov_c_RSAKey* rsa = nullptr;
      Check(ov::Cov_c_RSAKey::CreateInstance(nullptr, IID_Iov_c_RSAKey, reinterpret_cast<void**>(&rsa)), "RSA key");
      Check(rsa->GenerateKey(ORVANE_RSA_KEY_EXPONENT_10001, 512), "RSA key");
      key = rsa;
    }
    Iov_c_Certificate* certificate = nullptr;
    Check(ov::Cov_c_Certificate::CreateInstance(nullptr, IID_Iov_c_Certificate, reinterpret_cast<void**>(&certificate)),
          "certificate");
    // A flat list in which attribute names and values alternate. Strings gives up ownership of the
    // array, so this function has to clear the VARIANT, and does so after both puts. Using one
    // list for subject and issuer makes the certificate self-issued.
    VARIANT names = Strings({u"CN", u"Fuzz Seed", u"O", u"Orvane", u"C", u"AU"});
    Check(certificate->put_subjectFDN(names), "subjectFDN");
    Check(certificate->put_issuerFDN(names), "issuerFDN");
    VariantClear(&names);
    ov::Bstr serial(SysAllocString(u"1234567890ABCDEF"));
    Check(certificate->put_serialNumber(serial.get()), "serialNumber");
    // A DATE counts days and its fraction is the time of day, so .5 means noon. The validity
    // period is 48031.5 - 37073.5 = 10958 days, about thirty years.
    Check(certificate->put_notBefore(37073.5), "notBefore");
    Check(certificate->put_notAfter(48031.5), "notAfter");
    Check(certificate->put_publicKey(key), "publicKey");
    struct Extension {
      const char16_t* name;
      const char16_t* value;
      LONG critical;
    } extensions[] = {
        {u"basicConstraints", u"CA:TRUE", 1},
        {u"keyUsage", u"keyCertSign,digitalSignature", 1},
        {u"subjectAltName", u"DNS:example.com", 0},
    };
    for (const Extension& e : extensions) {
      ov::Bstr name(SysAllocString(e.name));
      // The string belongs to this VARIANT, and VariantClear frees it once ExtAdd has returned.
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_BSTR;
      value.bstrVal = SysAllocString(e.value);
      Check(certificate->ExtAdd(name.get(), value, e.critical), "ExtAdd");
      VariantClear(&value);
    }
    // An X.509 signature covers the names, dates, public key and extensions, so signing has to
    // follow every put and ExtAdd.
    Check(certificate->Sign(key, ORVANE_HASH_ALGORITHM_SHA1), "Sign");

    for (long fmt : {ORVANE_EXPORT_FORMAT_PEM, ORVANE_EXPORT_FORMAT_DER}) {
      ov::Bstr text;
      Check(certificate->Export(static_cast<ORVANE_EXPORT_FORMAT>(fmt), ORVANE_CIPHER_ALGORITHM_NONE, nullptr,
                                text.out()),
            "certificate Export");
      CertificateSelector sel;
      sel.format = fmt;
      Writer w;
      w.U8(sel.Byte()).Bytes(Narrow(text.get()));
      Seed("certificate", std::string(signer.name) + (fmt == ORVANE_EXPORT_FORMAT_PEM ? "-pem" : "-der"), w.bytes());
    }
    if (!signer.dsa) {
      const std::string path = ovfuzz::TempDir() + "/seed.p12";
      ov::Bstr name(ov::AnsiToBstr(path));
      ov::Bstr password(SysAllocString(ovfuzz::kPkcs12Password));
      ov::Bstr friendly(SysAllocString(u"fuzz seed"));
      Check(certificate->ExportToPKCS12File(name.get(), 1, password.get(), friendly.get(), key), "PKCS#12");
      CertificateSelector sel;
      sel.mode = ovfuzz::kModePkcs12;
      sel.password = 2;
      Writer w;
      // A PKCS#12 file is binary, so its bytes are copied as they are, unlike the PEM and DER
      // seeds, which are export text passed through Narrow.
      w.U8(sel.Byte()).Bytes(ovfuzz::ReadWholeFile(path));
      Seed("certificate", "rsa-pkcs12", w.bytes());
    }
    certificate->Release();
    key->Release();
  }
  CertificateSelector fields;
  fields.mode = ovfuzz::kModeFields;
  Writer w;
  w.U8(fields.Byte());
  // The count is of strings, not of name and value pairs: 4 covers CN, its value, OU and its
  // value.
  w.U8(4).Chunk("CN").Chunk("Fields Seed").Chunk("OU").Chunk("Fuzzing");
  // This count is of extensions, each made of a name chunk, a value chunk and a byte for the
  // critical flag. Adding or dropping one means changing the 3, or the chunks that follow would be
  // read out of step.
  w.U8(3).Chunk("basicConstraints").Chunk("CA:FALSE").U8(1);
  w.Chunk("subjectAltName").Chunk("email:fuzz@example.com,DNS:example.org").U8(0);
  w.Chunk("1.2.3.4").Chunk("an arbitrary value").U8(0);
  w.Chunk("0A0B0C");
  Seed("certificate", "fields", w.bytes());
}

// --- Dispatch programs ----------------------------------------------------------------------

using ovfuzz::ClassIndex;
using ovfuzz::MemberIndex;
using ovfuzz::ProgramWriter;

// Exactly 16 characters long. Each encrypting call and the decrypting call that takes up its
// output have to use the same salt.
constexpr char kSalt[] = "salt of sixteen+";
// 40 hexadecimal digits, which is 20 bytes, the length of a SHA-1 digest.
constexpr char kDigest[] = "0123456789ABCDEF0123456789ABCDEF01234567";
// The 768-bit MODP group of RFC 2409 (a safe prime) for the DH programs.
constexpr char kPrime768[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B"
    "302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3620FFFFFFFFFFFFFFFF";

// Each block writes one program of calls on numbered object slots. Create fills a slot, Invoke
// names a slot and a member, and the chained calls append the arguments in order. Result feeds in
// an earlier return value, counted back from the latest, so inserting a call that returns
// something shifts the numbers after it.
void DispatchSeeds() {
  const uint8_t library = ClassIndex(CLSID_ov_c_Library);
  {
    const CLSID& c = CLSID_ov_c_Library;
    ProgramWriter p;
    p.Create(0, library);
    p.Invoke(0, MemberIndex(c, "HexToBLOB")).Ascii("0A0B0C0D");
    p.Invoke(0, MemberIndex(c, "BLOBToHex")).Result(0);
    p.Invoke(0, MemberIndex(c, "BLOBToBase64")).ByteArray("some bytes to encode");
    p.Invoke(0, MemberIndex(c, "Base64ToBLOB")).Result(0);
    p.Invoke(0, MemberIndex(c, "GetRandomBytes")).I4(24);
    // Placed between two GetRandomBytes calls, so that the second array is requested under another
    // start index than the first. A property name stands for both a put and a get, so MemberIndex
    // needs the kind as well as the name.
    p.Invoke(0, MemberIndex(c, "ArrayStartIndex", DISPATCH_PROPERTYPUT)).I4(5);
    p.Invoke(0, MemberIndex(c, "GetRandomBytes")).I4(3);
    p.Invoke(0, MemberIndex(c, "ArrayStartIndex", DISPATCH_PROPERTYGET));
    p.Invoke(0, MemberIndex(c, "UnixCryptASCII")).Ascii("password").Ascii("ab");
    Seed("dispatch", "library-conversions", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_Library;
    ProgramWriter p;
    p.Create(0, library);
    p.Invoke(0, MemberIndex(c, "GetFileHash")).Small(1).Name(0);
    p.Invoke(0, MemberIndex(c, "EncryptFile")).Small(19).Small(1).Ascii("pass").Ascii(kSalt).Name(0).Name(1);
    p.Invoke(0, MemberIndex(c, "DecryptFile")).Small(19).Small(1).Ascii("pass").Ascii(kSalt).Name(1).Name(2);
    // Differs from the call before it in both the hash number and the pass phrase, while reading
    // the same encrypted file and naming the same output, so a failing decryption meets an output
    // file that is already there.
    p.Invoke(0, MemberIndex(c, "DecryptFile")).Small(19).Small(3).Ascii("wrong").Ascii(kSalt).Name(1).Name(2);
    p.Invoke(0, MemberIndex(c, "WipeFile")).Name(2);
    p.Invoke(0, MemberIndex(c, "WipeFile")).Name(4);
    Seed("dispatch", "library-files", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_Hash;
    ProgramWriter p;
    p.Create(1, ClassIndex(c));
    p.Invoke(1, MemberIndex(c, "HashBLOB")).Small(1).ByteArray("abc");
    p.Invoke(1, MemberIndex(c, "HashString")).Small(4).Ascii("message");
    const CLSID& i = CLSID_ov_c_IncrementalHash;
    p.Create(2, ClassIndex(i));
    // The incremental object works in order: StartHash, then any mix of byte and string pieces,
    // then FinishHash for the result.
    p.Invoke(2, MemberIndex(i, "StartHash")).Small(2);
    p.Invoke(2, MemberIndex(i, "AddBLOB")).ByteArray("first part");
    p.Invoke(2, MemberIndex(i, "AddString")).Ascii("second part");
    p.Invoke(2, MemberIndex(i, "FinishHash"));
    Seed("dispatch", "hashes", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_Cipher;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Invoke(0, MemberIndex(c, "EncryptBLOB")).Small(19).Ascii("pass").Ascii(kSalt).ByteArray("plain bytes");
    // Decrypts what the call before it returned, so the cipher number, pass phrase and salt have
    // to repeat those of that call.
    p.Invoke(0, MemberIndex(c, "DecryptBLOB")).Small(19).Ascii("pass").Ascii(kSalt).Result(0);
    p.Invoke(0, MemberIndex(c, "EncryptString")).Small(86).Ascii("pass").Ascii(kSalt).Ascii("plain text");
    p.Invoke(0, MemberIndex(c, "DecryptString")).Small(86).Ascii("pass").Ascii(kSalt).Result(0);
    Seed("dispatch", "cipher", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_IncrementalCipher;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Invoke(0, MemberIndex(c, "StartEncrypt")).Small(35).Ascii("pass").Ascii(kSalt);
    p.Invoke(0, MemberIndex(c, "EncryptBLOB")).ByteArray("first piece of plain text");
    p.Invoke(0, MemberIndex(c, "EncryptString")).Ascii("second piece");
    p.Invoke(0, MemberIndex(c, "FinishEncrypt"));
    p.Invoke(0, MemberIndex(c, "StartDecrypt")).Small(35).Ascii("pass").Ascii(kSalt);
    p.Invoke(0, MemberIndex(c, "DecryptBLOB")).Result(2);
    p.Invoke(0, MemberIndex(c, "DecryptString")).Result(1);
    p.Invoke(0, MemberIndex(c, "FinishDecryptBLOB"));
    // The Raw calls are given hexadecimal digits where the others take pass phrase and salt: 64
    // and 32 digits are 32 and 16 bytes here, and the 32 and 16 digits of StartDecryptRaw are 16
    // and 8 bytes.
    p.Invoke(0, MemberIndex(c, "StartEncryptRaw")).Small(97).Ascii(std::string(64, 'A')).Ascii(std::string(32, '1'));
    p.Invoke(0, MemberIndex(c, "EncryptBLOB")).ByteArray("raw key");
    p.Invoke(0, MemberIndex(c, "FinishEncrypt"));
    p.Invoke(0, MemberIndex(c, "StartDecryptRaw")).Small(1).Ascii(std::string(32, 'B')).Ascii(std::string(16, '2'));
    // Follows StartDecryptRaw directly, so the decryption is finished without having been given
    // any input.
    p.Invoke(0, MemberIndex(c, "FinishDecryptString"));
    Seed("dispatch", "incremental-cipher", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_PRNGenerator;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Invoke(0, MemberIndex(c, "Seed")).ByteArray("seed bytes");
    p.Invoke(0, MemberIndex(c, "Seed")).Ascii("seed text");
    p.Invoke(0, MemberIndex(c, "GetRandomBytes")).I4(32);
    p.Invoke(0, MemberIndex(c, "SaveToFile")).Name(1);
    // Reads back the file SaveToFile has just written under the same name number, so the two calls
    // have to stay in this order.
    p.Invoke(0, MemberIndex(c, "LoadFile")).Name(1);
    p.Invoke(0, MemberIndex(c, "SeedUpdateFrequency", DISPATCH_PROPERTYPUT)).Small(50);
    Seed("dispatch", "generator", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_DHKey;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Create(1, ClassIndex(c));
    // Both sides need the same prime and generator, or their session keys could not match. The
    // last call of each pass returns that side's public key for use after the loop.
    for (uint8_t s : {0, 1}) {
      p.Invoke(s, MemberIndex(c, "prime", DISPATCH_PROPERTYPUT)).Ascii(kPrime768);
      p.Invoke(s, MemberIndex(c, "generator", DISPATCH_PROPERTYPUT)).Ascii("02");
      p.Invoke(s, MemberIndex(c, "GenerateKey"));
      p.Invoke(s, MemberIndex(c, "publicKey", DISPATCH_PROPERTYGET));
    }
    p.Invoke(0, MemberIndex(c, "ComputeSessionKey")).Result(0);
    // Counting back, result 0 is the session key from slot 0, 1 is the public key of slot 1 and 2
    // that of slot 0. Slot 1 thus gets its partner's key, just as slot 0 did with Result(0) in the
    // call before.
    p.Invoke(1, MemberIndex(c, "ComputeSessionKey")).Result(2);
    p.Invoke(0, MemberIndex(c, "privateKey", DISPATCH_PROPERTYGET));
    p.Invoke(0, MemberIndex(c, "Clear"));
    p.Invoke(0, MemberIndex(c, "GenerateParameters")).I4(64).Small(2);
    Seed("dispatch", "dh", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_DSAKey;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Advise(0, MemberIndex(c, "p", DISPATCH_PROPERTYGET));
    p.Invoke(0, MemberIndex(c, "GenerateParameters")).I4(512).NullString();
    p.Invoke(0, MemberIndex(c, "GenerateKey"));
    p.Invoke(0, MemberIndex(c, "Sign")).Ascii(kDigest);
    p.Invoke(0, MemberIndex(c, "Verify")).Ascii(kDigest).Result(0);
    p.Invoke(0, MemberIndex(c, "ExportPrivateKey")).Small(0).Small(0).NullString();
    p.Create(1, ClassIndex(c));
    // Loads the key just exported from slot 0 into a second object, with the same format number
    // and again no pass phrase.
    p.Invoke(1, MemberIndex(c, "ImportPrivateKey")).Small(0).NullString().Result(0);
    p.Invoke(0, MemberIndex(c, "ExportParameters")).Small(1).Small(0).NullString();
    p.Invoke(0, MemberIndex(c, "q", DISPATCH_PROPERTYGET));
    // Writes the q just read from slot 0 into slot 1, so the property put receives a value of the
    // right form.
    p.Invoke(1, MemberIndex(c, "q", DISPATCH_PROPERTYPUT)).Result(0);
    p.Invoke(1, MemberIndex(c, "keyType", DISPATCH_PROPERTYGET));
    Seed("dispatch", "dsa", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_RSAKey;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Advise(0, MemberIndex(c, "maxEncryptSize", DISPATCH_PROPERTYGET));
    // 65537 is hexadecimal 10001, the exponent KeySeeds uses as well.
    p.Invoke(0, MemberIndex(c, "GenerateKey")).I4(65537).I4(512);
    p.Invoke(0, MemberIndex(c, "Sign")).Small(42).Ascii(kDigest);
    p.Invoke(0, MemberIndex(c, "Verify")).Small(42).Ascii(kDigest).Result(0);
    // 20 digits are 10 bytes, which leaves ample room for padding within the 64 bytes of a 512-bit
    // modulus.
    p.Invoke(0, MemberIndex(c, "PublicEncrypt")).Ascii("00112233445566778899");
    p.Invoke(0, MemberIndex(c, "PrivateDecrypt")).Result(0);
    p.Invoke(0, MemberIndex(c, "ExportPrivateKey")).Small(0).Small(56).Ascii("pass");
    p.Create(1, ClassIndex(c));
    p.Invoke(1, MemberIndex(c, "ImportPrivateKey")).Small(0).Ascii("pass").Result(0);
    p.Invoke(1, MemberIndex(c, "ExportPublicKey")).Small(1).Small(0).NullString();
    p.Invoke(1, MemberIndex(c, "maxEncryptSize", DISPATCH_PROPERTYGET));
    Seed("dispatch", "rsa", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_Stream;
    ProgramWriter p;
    p.Create(0, ClassIndex(c));
    p.Invoke(0, MemberIndex(c, "OpenFile")).Small(19).Ascii("pass").Ascii(kSalt).Name(0).Small(1);
    p.Invoke(0, MemberIndex(c, "Write")).ByteArray("stream bytes");
    p.Invoke(0, MemberIndex(c, "Read")).Declared();
    p.Invoke(0, MemberIndex(c, "Flush"));
    p.Invoke(0, MemberIndex(c, "Close"));
    Seed("dispatch", "stream", p.bytes());
  }
  {
    const CLSID& c = CLSID_ov_c_Certificate;
    ProgramWriter p;
    p.Create(0, ClassIndex(CLSID_ov_c_RSAKey));
    // The key has to be generated first, since slot 0 serves below as the certificate's public
    // key, as its signer, as the key put into the PKCS#12 file and as the key to verify with.
    p.Invoke(0, MemberIndex(CLSID_ov_c_RSAKey, "GenerateKey")).I4(65537).I4(512);
    p.Create(1, ClassIndex(c));
    p.Invoke(1, MemberIndex(c, "subjectFDN", DISPATCH_PROPERTYPUT)).StringArray({"CN", "Dispatch Seed", "O", "Orvane"});
    p.Invoke(1, MemberIndex(c, "issuerFDN", DISPATCH_PROPERTYPUT)).StringArray({"CN", "Dispatch Seed"});
    p.Invoke(1, MemberIndex(c, "serialNumber", DISPATCH_PROPERTYPUT)).Ascii("0102030405");
    p.Invoke(1, MemberIndex(c, "notBefore", DISPATCH_PROPERTYPUT)).Date(37073.5);
    p.Invoke(1, MemberIndex(c, "notAfter", DISPATCH_PROPERTYPUT)).Date(48031.5);
    p.Invoke(1, MemberIndex(c, "publicKey", DISPATCH_PROPERTYPUT)).Slot(0);
    p.Invoke(1, MemberIndex(c, "ExtAdd")).Ascii("basicConstraints").Ascii("CA:TRUE").Small(1);
    p.Invoke(1, MemberIndex(c, "Sign")).Slot(0).Small(1);
    p.Invoke(1, MemberIndex(c, "ExtGetAt")).Small(0).Out().Declared();
    p.Invoke(1, MemberIndex(c, "Export")).Small(0).Small(0).NullString();
    p.Create(2, ClassIndex(c));
    p.Invoke(2, MemberIndex(c, "Import")).Small(0).NullString().Result(0);
    p.Invoke(2, MemberIndex(c, "GenerateCertificateText"));
    p.Invoke(1, MemberIndex(c, "ExportToFile")).Small(1).Small(0).NullString().Name(1).Small(1);
    // Format number and file name repeat those of the ExportToFile call before it, which created
    // the file. The PKCS#12 pair that follows depends in the same way on file 2 and the password
    // pw.
    p.Invoke(2, MemberIndex(c, "ImportFromFile")).Small(1).NullString().Name(1);
    p.Invoke(1, MemberIndex(c, "ExportToPKCS12File")).Name(2).Small(1).Ascii("pw").Ascii("name").Slot(0);
    p.Invoke(2, MemberIndex(c, "ImportFromPKCS12File")).Name(2).Ascii("pw");
    p.Invoke(2, MemberIndex(c, "VerifySignature")).Slot(0);
    p.Invoke(2, MemberIndex(c, "subjectFDN", DISPATCH_PROPERTYGET));
    Seed("dispatch", "certificate", p.bytes());
  }
  {
    // Objects where values are expected, type information, names.
    ProgramWriter p;
    p.Create(0, library);
    p.Create(1, ClassIndex(CLSID_ov_c_RSAKey));
    // Passes the RSA object itself where the method wants bytes, and the next call does so where
    // it wants a string, so that the conversion of arguments is put to work.
    p.Invoke(0, MemberIndex(CLSID_ov_c_Library, "BLOBToHex")).Slot(1);
    p.Invoke(0, MemberIndex(CLSID_ov_c_Library, "HexToBLOB")).Slot(1);
    p.TypeInfo(1, 6);
    // The explicit length of 8 is needed because the text contains zero bytes: built from the
    // literal alone, the view would end after the S. The bytes spell Sign as four UTF-16 units,
    // low byte first.
    p.raw().U8(ovfuzz::kOpNames).U8(1).U8(1).U8(0x10).Chunk(std::string_view("S\0i\0g\0n\0", 8));
    p.raw().U8(ovfuzz::kOpQuery).U8(1).U8(0xFF);
    Seed("dispatch", "objects-as-values", p.bytes());
  }
}

}  // namespace

// Takes the corpus directory as its only argument and returns 2 when it is missing or others are
// added. Nothing is cleared beforehand, so files in an existing directory stay unless a seed of
// the same name replaces them.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  // Has to precede the seed functions, which create library objects and draw on its random
  // generator.
  ovfuzz::InitLibrary(true);
  HexSeeds();
  Base64Seeds();
  KeySeeds();
  DecryptFileSeeds();
  CertificateSeeds();
  DispatchSeeds();
  // Drops any COM error object the calls left on this thread, so that it is released before the
  // program ends.
  SetErrorInfo(0, nullptr);
  return 0;
}
