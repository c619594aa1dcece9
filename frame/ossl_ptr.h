// Owning holders for OpenSSL objects.
//
// OsslPtr<T> is a std::unique_ptr that releases a T with OpenSSL's own free
// function for that type: OsslPtr<X509> calls X509_free, OsslPtr<BIO> calls
// BIO_free_all. Each type held has one line below; a type without one does
// not compile, so no object is released with the wrong function.
//
//   OsslPtr<EVP_PKEY> key(EVP_PKEY_new());
//   if (key == nullptr) return ...;   // released on every path from here
//
// Where a free function wipes (RSA_free, DSA_free, DH_free clear their
// private components; BN_clear_free clears the digits) the holder gets that
// one: any big number may be a private component or a shared secret.
//
// Stacks are released with their elements (sk_X509_pop_free and its kin).
//
// WARNING: OsslPtr<BIO> frees the whole chain below the BIO it holds: hold
// a chain by its head only.
//
// This header depends on OpenSSL and the standard library only, so that
// tests, fuzz targets and tools use it too. For secrets in plain buffers see
// frame/secret.h.
#ifndef OV_FRAME_OSSL_PTR_H
#define OV_FRAME_OSSL_PTR_H

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/conf.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ov {

// Declared only: each supported type defines its own below.
template <class T>
struct OsslDeleter;

template <class T>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T>>;

// --- One line per type ---------------------------------------------------------------

#define OV_OSSL_DELETER(Type, release)          \
  template <>                                   \
  struct OsslDeleter<Type> {                    \
    void operator()(Type* p) const { release; } \
  }

// A BIO is released with the chain below it; for a lone BIO that is BIO_free.
OV_OSSL_DELETER(BIO, BIO_free_all(p));
OV_OSSL_DELETER(BIGNUM, BN_clear_free(p));
OV_OSSL_DELETER(BN_CTX, BN_CTX_free(p));
OV_OSSL_DELETER(BN_GENCB, BN_GENCB_free(p));
OV_OSSL_DELETER(RSA, RSA_free(p));
OV_OSSL_DELETER(DSA, DSA_free(p));
OV_OSSL_DELETER(DH, DH_free(p));
OV_OSSL_DELETER(EVP_PKEY, EVP_PKEY_free(p));
OV_OSSL_DELETER(EVP_MD_CTX, EVP_MD_CTX_free(p));
OV_OSSL_DELETER(EVP_CIPHER_CTX, EVP_CIPHER_CTX_free(p));
OV_OSSL_DELETER(EVP_CIPHER, EVP_CIPHER_free(p));
// ASN1_INTEGER, ASN1_TIME and ASN1_OCTET_STRING are all this one type.
OV_OSSL_DELETER(ASN1_STRING, ASN1_STRING_free(p));
OV_OSSL_DELETER(ASN1_OBJECT, ASN1_OBJECT_free(p));
OV_OSSL_DELETER(X509, X509_free(p));
OV_OSSL_DELETER(X509_NAME, X509_NAME_free(p));
OV_OSSL_DELETER(X509_EXTENSION, X509_EXTENSION_free(p));
OV_OSSL_DELETER(X509_SIG, X509_SIG_free(p));
OV_OSSL_DELETER(PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free(p));
OV_OSSL_DELETER(PKCS12, PKCS12_free(p));
OV_OSSL_DELETER(STACK_OF(X509), sk_X509_pop_free(p, X509_free));
OV_OSSL_DELETER(STACK_OF(PKCS7), sk_PKCS7_pop_free(p, PKCS7_free));
OV_OSSL_DELETER(STACK_OF(PKCS12_SAFEBAG), sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free));
OV_OSSL_DELETER(STACK_OF(CONF_VALUE), sk_CONF_VALUE_pop_free(p, X509V3_conf_free));

#undef OV_OSSL_DELETER

}  // namespace ov

#endif  // OV_FRAME_OSSL_PTR_H
