/*
 * Makes X.509 extension contents in two independent ways. ExtFromConfValue looks up OpenSSL's
 * method for an extension type, parses configuration-style text with it, encodes the result to DER
 * and wraps that in an X509_EXTENSION the caller owns; a null result means failure.
 * RawExtensionValue turns a VARIANT directly into bytes, with no DER tag or length added. Nothing
 * is kept between calls except entries on OpenSSL's error queue.
 */
#include "certificate/certificate_extensions.h"

#include <openssl/asn1.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstdlib>

#include "certificate/certificate_fields.h"
#include "frame/bstr.h"
#include "frame/text.h"

namespace ov {

namespace {

// Queues an OpenSSL error entry that names this module as its source file.
#define OV_CERTIFICATE_ERROR(func, reason, ...)                        \
  (ERR_new(), ERR_set_debug("Certificate", __LINE__, func), \
   ERR_set_error(ERR_LIB_X509V3, (reason), __VA_ARGS__))

// Frees a parsed extension structure the way its method allocated it.
void FreeParsed(const X509V3_EXT_METHOD* method, void* parsed) {
  if (parsed == nullptr) return;
  if (method->it != nullptr)
    ASN1_item_free(static_cast<ASN1_VALUE*>(parsed), ASN1_ITEM_ptr(method->it));
  else if (method->ext_free != nullptr)
    method->ext_free(parsed);
}

// The DER form of a parsed structure, through the method's item
// description or its encoder.
bool EncodeParsed(const X509V3_EXT_METHOD* method, void* parsed, std::vector<uint8_t>* der) {
  der->clear();
  if (method->it != nullptr) {
    unsigned char* out = nullptr;
    // With out null, OpenSSL allocates the buffer itself, so it is copied and then released with
    // OPENSSL_free.
    int n = ASN1_item_i2d(static_cast<ASN1_VALUE*>(parsed), &out, ASN1_ITEM_ptr(method->it));
    if (n < 0 || out == nullptr) return false;
    der->assign(out, out + n);
    OPENSSL_free(out);
    return true;
  }
  if (method->i2d == nullptr) return false;
  // The older encoders take two passes: a null output only measures, then the second call writes
  // and advances p, which is why p is a copy of the buffer pointer.
  int n = method->i2d(parsed, nullptr);
  if (n <= 0) return false;
  der->resize(static_cast<size_t>(n));
  unsigned char* p = der->data();
  return method->i2d(parsed, &p) == n;
}

// Types missing here, such as VT_I8 and the floating-point ones, are converted to text by
// RawExtensionValue instead.
[[nodiscard]] bool IsIntegerType(VARTYPE base) {
  switch (base) {
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

OsslPtr<X509_EXTENSION> ExtFromConfValue(int nid, bool critical, const char* text) {
  if (nid == NID_undef) {
    OV_CERTIFICATE_ERROR("DO_EXT_CONF", X509V3_R_UNKNOWN_EXTENSION_NAME, nullptr);
    return nullptr;
  }
  const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
  if (method == nullptr) return nullptr;
  if (text == nullptr) text = "";

  X509V3_CTX context{};
  // No issuer or subject is supplied, so text that must be computed from one, such as "hash" for a
  // subject key identifier, fails to parse.
  X509V3_set_ctx(&context, nullptr, nullptr, nullptr, nullptr, 0);
  X509V3_set_ctx_nodb(&context);

  void* parsed = nullptr;
  // The method's own parser decides how text is read. A v2i method takes a list:
  // "CA:TRUE,pathlen:0" becomes two name and value pairs.
  if (method->v2i != nullptr) {
    // "@name" would name a section of a configuration database; there is
    // none, so such a text has no list.
    OsslPtr<STACK_OF(CONF_VALUE)> values(text[0] == '@' ? nullptr : X509V3_parse_list(text));
    if (values == nullptr || sk_CONF_VALUE_num(values.get()) <= 0) {
      OV_CERTIFICATE_ERROR("X509V3_EXT_conf", X509V3_R_INVALID_EXTENSION_STRING, "name=%s,section=%s",
                           OBJ_nid2sn(nid), text);
      return nullptr;
    }
    parsed = method->v2i(method, &context, values.get());
  } else if (method->s2i != nullptr) {
    parsed = method->s2i(method, &context, text);
  } else if (method->r2i != nullptr) {
    parsed = method->r2i(method, &context, text);
  } else {
    OV_CERTIFICATE_ERROR("X509V3_EXT_conf", X509V3_R_EXTENSION_SETTING_NOT_SUPPORTED, "name=%s", OBJ_nid2sn(nid));
    return nullptr;
  }
  if (parsed == nullptr) return nullptr;

  std::vector<uint8_t> der;
  bool encoded = EncodeParsed(method, parsed, &der);
  // The DER bytes are a separate copy, so the structure is freed whether or not encoding
  // succeeded.
  FreeParsed(method, parsed);
  OsslPtr<X509_EXTENSION> extension;
  if (encoded && der.size() <= INT_MAX) {
    ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
    if (octets != nullptr && ASN1_OCTET_STRING_set(octets, der.data(), static_cast<int>(der.size())) == 1)
      extension.reset(X509_EXTENSION_create_by_NID(nullptr, nid, critical ? 1 : 0, octets));
    // The extension holds its own copy of the octets, so they are freed on success and failure
    // alike.
    ASN1_OCTET_STRING_free(octets);
  }
  if (extension == nullptr) OV_CERTIFICATE_ERROR("DO_EXT_I2D", ERR_R_MALLOC_FAILURE, nullptr);
  return extension;
}

HRESULT RawExtensionValue(const VARIANT* value, std::vector<uint8_t>* bytes) {
  bytes->clear();
  const bool by_reference = (value->vt & VT_BYREF) != 0;
  const VARTYPE base = static_cast<VARTYPE>(value->vt & ~VT_BYREF);

  if (IsIntegerType(base)) {
    VARIANT number;
    VariantInit(&number);
    // An unsigned value above 2147483647 does not fit VT_I4 and returns the conversion's error.
    HRESULT hr = VariantChangeType(&number, value, 0, VT_I4);
    if (FAILED(hr)) return hr;
    // The magnitude only: the sign is not kept.
    uint64_t magnitude = static_cast<uint64_t>(std::llabs(static_cast<long long>(number.lVal)));
    // Builds the shortest big-endian form: 300 gives 2C, then 01 in front of it, so 01 2C.
    // VARIANT_TRUE converts to -1 and gives 01; zero gives no bytes.
    while (magnitude != 0) {
      bytes->insert(bytes->begin(), static_cast<uint8_t>(magnitude & 0xFF));
      magnitude >>= 8;
    }
    return S_OK;
  }

  if (base == VT_DATE) {
    if (by_reference && value->pdate == nullptr) return E_POINTER;
    std::string text;
    bool generalized = false;
    if (!ValidityTimeText(by_reference ? *value->pdate : value->date, &text, &generalized)) return kInvalidDate;
    bytes->assign(text.begin(), text.end());
    return S_OK;
  }

  VARIANT string;
  VariantInit(&string);
  // Everything else becomes its text: a VT_I8 of 300 yields the digits 33 30 30.
  HRESULT hr = VariantChangeType(&string, value, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  std::string text = WideToAnsi(WideView(string.bstrVal));
  VariantClear(&string);
  bytes->assign(text.begin(), text.end());
  return S_OK;
}

}  // namespace ov
