#include "module/class_table.h"

#include "OrvaneLib.h"
#include "certificate/Cov_c_Certificate.h"
#include "cipher/Cov_c_Cipher.h"
#include "cipher/Iov_c_IncrementalCipherImpl.h"
#include "hash/Cov_c_Hash.h"
#include "hash/Cov_c_IncrementalHash.h"
#include "keys/Cov_c_DHKey.h"
#include "keys/Cov_c_DSAKey.h"
#include "keys/Cov_c_RSAKey.h"
#include "library/Cov_c_Library.h"
#include "random/Cov_c_PRNGenerator.h"
#include "stream/Cov_c_Stream.h"

namespace ov {

namespace {

// Registration order; the script ids are the resource ids of the classes'
// registry scripts.
const ClassEntry kClasses[] = {
    {&CLSID_ov_c_Library, "ov_c_Library", 101, "Apartment", Cov_c_Library::CreateInstance},
    {&CLSID_ov_c_Hash, "ov_c_Hash", 102, "Apartment", Cov_c_Hash::CreateInstance},
    {&CLSID_ov_c_Cipher, "ov_c_Cipher", 103, "Apartment", Cov_c_Cipher::CreateInstance},
    {&CLSID_ov_c_IncrementalCipher, "ov_c_IncrementalCipher", 104, "Apartment",
     Iov_c_IncrementalCipherImpl::CreateInstance},
    {&CLSID_ov_c_IncrementalHash, "ov_c_IncrementalHash", 201, "Apartment", Cov_c_IncrementalHash::CreateInstance},
    {&CLSID_ov_c_PRNGenerator, "ov_c_PRNGenerator", 105, "Apartment", Cov_c_PRNGenerator::CreateInstance},
    {&CLSID_ov_c_DHKey, "ov_c_DHKey", 106, "Apartment", Cov_c_DHKey::CreateInstance},
    {&CLSID_ov_c_Stream, "ov_c_Stream", 108, "Both", Cov_c_Stream::CreateInstance},
    {&CLSID_ov_c_DSAKey, "ov_c_DSAKey", 109, "Apartment", Cov_c_DSAKey::CreateInstance},
    {&CLSID_ov_c_RSAKey, "ov_c_RSAKey", 202, "Apartment", Cov_c_RSAKey::CreateInstance},
    {&CLSID_ov_c_Certificate, "ov_c_Certificate", 111, "Apartment", Cov_c_Certificate::CreateInstance},
};

}  // namespace

const ClassEntry* ClassTable() { return kClasses; }

size_t ClassTableSize() { return sizeof kClasses / sizeof kClasses[0]; }

const ClassEntry* FindClass(REFCLSID clsid) {
  for (const ClassEntry& entry : kClasses)
    if (IsEqualCLSID(*entry.clsid, clsid)) return &entry;
  return nullptr;
}

}  // namespace ov
