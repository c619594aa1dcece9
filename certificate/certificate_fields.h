// Conversions between the certificate's ASN.1 fields and automation values:
// validity times and dates, distinguished names and arrays of strings.
//
// The certificate object (Cov_c_Certificate.h) uses these for its field
// properties and extensions; they are separate so that the rules can be
// tested on plain values. Dates are taken as they stand: no time-zone
// conversion is made in either direction, and the text is labelled UTC.
//
// UTCTimeFromDate and DateFromUTCTime return a status and report nothing;
// the caller reports with its own source. FDNFromArray and ArrayFromFDN
// report their failures themselves (ReportCatalogueError).
#ifndef OV_CERTIFICATE_CERTIFICATE_FIELDS_H
#define OV_CERTIFICATE_CERTIFICATE_FIELDS_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "frame/message_catalogue.h"
#include "frame/ossl_ptr.h"
#include "ovplatform.h"

namespace ov {

inline constexpr HRESULT kInvalidDate = CatalogueCode(0xC2040401);

// --- Validity times ------------------------------------------------------------------

// ValidityTimeText writes the text a date is stored as: for the years 1950
// to 2049 the 13-character UTCTime YYMMDDHHMMSSZ, for any other year the
// 15-character GeneralizedTime YYYYMMDDHHMMSSZ (a two-digit year cannot
// name it). Fractions of a second are not carried (the platform's
// VariantTimeToSystemTime rounds to the second). *generalized tells which
// form was written. Returns false for a date the platform refuses (outside
// the years 100 to 9999).
[[nodiscard]] bool ValidityTimeText(DATE date, std::string* text, bool* generalized);

// UTCTimeFromDate stores ValidityTimeText(date) in time, replacing its
// previous text and setting its type (V_ASN1_UTCTIME or
// V_ASN1_GENERALIZEDTIME). Returns S_OK, or kInvalidDate.
[[nodiscard]] HRESULT UTCTimeFromDate(DATE date, ASN1_TIME* time);

// DateFromUTCTime reads a validity time into a date, taking its calendar
// fields as they stand (an offset after them is not applied, fractions of a
// second are dropped). It reads UTCTime with or without seconds (two-digit
// years 50-99 are 1950-1999, 00-49 are 2000-2049) and GeneralizedTime
// (four-digit years). Returns S_OK, or kInvalidDate when time is null, its
// text is too short or not digits where digits belong, or the fields do not
// form a date the platform accepts (a validity time never set has no text).
[[nodiscard]] HRESULT DateFromUTCTime(const ASN1_TIME* time, DATE* date);

// --- Names -------------------------------------------------------------------------

// FDNFromArray builds a name from a variant holding a one-dimensional array
// of strings, read from its lower bound as key, value, key, value ... (a
// VT_BYREF | VT_VARIANT is followed once; the array may be held by
// reference). Each pair becomes one attribute in a relative distinguished
// name of its own, in array order. Keys are short names, long names or
// dotted identifiers; values are UTF-8 text encoded with the string type
// OpenSSL's string table gives the attribute.
//
// The array is a string array (VT_BSTR cells), or a variant array whose
// cells all hold strings (VT_BSTR): that is the only array VBScript's
// Array() and JScript (through Scripting.Dictionary's Items()) can build.
//
// On success *name is a new name the caller owns. Failures are reported
// with the source "Cov_c_Certificate::FDNFromArray()": 0xC2040404 for a
// value that is not such an array (a variant array with any cell that is
// not a string included) or has an odd element count, 0xC2040003
// and 0xC2040002 for the array calls, E_OUTOFMEMORY, and 0xC2040406 for a
// pair OpenSSL refuses, a null key or value string, or one holding U+0000.
[[nodiscard]] HRESULT FDNFromArray(const VARIANT* value, OsslPtr<X509_NAME>* name);

// ArrayFromFDN stores in *out (initialised first, its content not read) a
// VT_ARRAY | VT_BSTR variant holding two strings per entry of name, lower
// bound 0: the entry's short name ("UNDEF" for an unregistered object) and
// its value as text, up to the first U+0000. The caller must clear *out.
// Failures (E_OUTOFMEMORY, 0xC2040002) are reported with the source
// "Cov_c_Certificate::ArrayFromFDN()".
[[nodiscard]] HRESULT ArrayFromFDN(const X509_NAME* name, VARIANT* out);

// NameEntryText is the value of one name entry as UTF-8 text: the stored
// string converted from its ASN.1 string type (BMPString, UniversalString
// and T61String included), cut at the first zero byte. Where the stored
// bytes do not convert, they are taken as they are.
std::string NameEntryText(const ASN1_STRING* value);

}  // namespace ov

#endif  // OV_CERTIFICATE_CERTIFICATE_FIELDS_H
