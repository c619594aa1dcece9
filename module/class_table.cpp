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

// How each class makes its objects. The rows (ids, threading models, the
// order) come from the class list in the IDL; a class there without its
// function here does not compile.
CreateInstanceFunction& Create_ov_c_Library = Cov_c_Library::CreateInstance;
CreateInstanceFunction& Create_ov_c_Hash = Cov_c_Hash::CreateInstance;
CreateInstanceFunction& Create_ov_c_Cipher = Cov_c_Cipher::CreateInstance;
CreateInstanceFunction& Create_ov_c_IncrementalCipher = Iov_c_IncrementalCipherImpl::CreateInstance;
CreateInstanceFunction& Create_ov_c_IncrementalHash = Cov_c_IncrementalHash::CreateInstance;
CreateInstanceFunction& Create_ov_c_PRNGenerator = Cov_c_PRNGenerator::CreateInstance;
CreateInstanceFunction& Create_ov_c_DHKey = Cov_c_DHKey::CreateInstance;
CreateInstanceFunction& Create_ov_c_Stream = Cov_c_Stream::CreateInstance;
CreateInstanceFunction& Create_ov_c_DSAKey = Cov_c_DSAKey::CreateInstance;
CreateInstanceFunction& Create_ov_c_RSAKey = Cov_c_RSAKey::CreateInstance;
CreateInstanceFunction& Create_ov_c_Certificate = Cov_c_Certificate::CreateInstance;

// Registration order; the script ids are the resource ids of the classes'
// registry scripts.
const ClassEntry kClasses[] = {
#define OV_CLASS(coclass, script_id, threading_model, script) \
  {&CLSID_##coclass, #coclass, script_id, threading_model, Create_##coclass},
#include "class_rows.inc"
#undef OV_CLASS
};
static_assert(sizeof kClasses / sizeof kClasses[0] <= kMaxClasses, "the module's table of class objects is too small");

}  // namespace

const ClassEntry* ClassTable() { return kClasses; }

size_t ClassTableSize() { return sizeof kClasses / sizeof kClasses[0]; }

const ClassEntry* FindClass(REFCLSID clsid) {
  for (const ClassEntry& entry : kClasses)
    if (IsEqualCLSID(*entry.clsid, clsid)) return &entry;
  return nullptr;
}

}  // namespace ov
