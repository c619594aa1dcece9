/*
 * Converts between Python objects and VARIANTs in both directions, and lends byte buffers to a
 * call without copying them. ToVariant picks a VARIANT type from the Python type and builds arrays
 * element by element, calling itself for the elements; FromVariant does the reverse and shares the
 * array and cell readers. InitConvert has to succeed before any date is handled. LendBuffer and
 * ReturnLentBuffer form a pair around one call and keep a spare array descriptor per thread.
 * Failures leave a Python exception set.
 */
#include "convert.h"

#include <datetime.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "dispatch_object.h"
#include "runtime/os/calendar.h"

namespace orvane {

namespace {

// --- Dates ---------------------------------------------------------------------
// The DATE calendar is the runtime's (calendar.h); VT_DATE keeps
// milliseconds here, where SYSTEMTIME keeps seconds.

constexpr int64_t kMillisecondsPerDay = 86400000;

bool DateTimeToDate(PyObject* value, DATE* out) {
  const int y = PyDateTime_GET_YEAR(value);
  const int m = PyDateTime_GET_MONTH(value);
  const int d = PyDateTime_GET_DAY(value);
  // VT_DATE covers the years 100 to 9999, while Python dates start at year 1, so the low end needs
  // a check of its own.
  if (y < 100) {
    PyErr_SetString(PyExc_OverflowError, "dates before the year 100 have no VT_DATE");
    return false;
  }
  double seconds = 0;
  // A plain date has no time fields to read and becomes midnight.
  if (PyDateTime_Check(value)) {
    seconds = PyDateTime_DATE_GET_HOUR(value) * 3600.0 + PyDateTime_DATE_GET_MINUTE(value) * 60.0 +
              PyDateTime_DATE_GET_SECOND(value) + PyDateTime_DATE_GET_MICROSECOND(value) / 1e6;
  }
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  *out = ovos::DateOf(day, seconds);
  return true;
}

PyObject* DateToDateTime(DATE date) {
  ovos::DateParts parts;
  // A DATE near the year 9999 resolves about 40 microseconds: keep milliseconds.
  if (!ovos::SplitDate(date, kMillisecondsPerDay, &parts)) {
    PyErr_Format(PyExc_OverflowError, "VT_DATE %g is outside the years 100 to 9999", date);
    return nullptr;
  }
  // The ticks are milliseconds since midnight. For 14:30:15.250 they are 52,215,250, so secs is
  // 52,215: 52,215 / 3600 = 14, 870 % 60 = 30, 52,215 % 60 = 15, and 250,000 microseconds remain.
  const int64_t micros = parts.ticks * 1000;
  const int64_t secs = micros / 1000000;
  return PyDateTime_FromDateAndTime(static_cast<int>(parts.day.year()),
                                    static_cast<int>(static_cast<unsigned>(parts.day.month())),
                                    static_cast<int>(static_cast<unsigned>(parts.day.day())),
                                    static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                                    static_cast<int>(secs % 60), static_cast<int>(micros % 1000000));
}

// --- Arrays ----------------------------------------------------------------------

bool ReadLong(PyObject* owner, PyObject* name, long* out) {
  PyObject* v = PyObject_GetAttr(owner, name);
  if (!v) return false;
  *out = PyLong_AsLong(v);
  Py_DECREF(v);
  // -1 is both a legal value and the error mark of PyLong_AsLong, so the pending exception
  // decides.
  return !(*out == -1 && PyErr_Occurred());
}

// A long may be 64 bits wide while an array bound has 32, so a large value is refused before the
// cast would cut it off.
bool CheckLowerBound(long lbound) {
  if (lbound < INT32_MIN || lbound > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "array lower bound out of range");
    return false;
  }
  return true;
}

// Copies the bytes into a new array that the caller owns through out. On failure out is left as it
// was.
bool MakeByteArray(const void* data, Py_ssize_t n, long lbound, VARIANT* out) {
  if (!CheckLowerBound(lbound)) return false;
  // The element count of a SAFEARRAY is 32 bits; a longer buffer would otherwise be silently
  // shortened by the cast below.
  if (static_cast<uint64_t>(n) > 0xFFFFFFFFu) {
    PyErr_SetString(PyExc_OverflowError, "byte array too long");
    return false;
  }
  SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, static_cast<LONG>(lbound), static_cast<ULONG>(n));
  if (!psa) {
    PyErr_NoMemory();
    return false;
  }
  // SequenceToArray passes a null pointer for an empty array, which memcpy must not be given.
  if (n > 0) std::memcpy(psa->pvData, data, static_cast<size_t>(n));
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = psa;
  return true;
}

// False while the package has not yet set its ByteArray class.
bool IsByteArrayObject(PyObject* value) {
  return g.byte_array && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(g.byte_array));
}

// A zeroed ByteArray of n bytes, made the way bytes makes an instance of a
// subclass (allocated at its size by the type, its hash not yet known), but
// without the temporary bytes object and second copy that calling the class
// would cost.
PyObject* NewByteArrayObject(Py_ssize_t n, long lbound) {
  auto* type = reinterpret_cast<PyTypeObject*>(g.byte_array);
  PyObject* self = type->tp_alloc(type, n);
  if (!self) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // -1 marks the hash as not computed. The zero left by the allocation would be taken for a
  // finished hash.
  reinterpret_cast<PyBytesObject*>(self)->ob_shash = -1;
#pragma GCC diagnostic pop
  PyObject* bound = PyLong_FromLong(lbound);
  // The bound lives in an attribute of the instance, where ToVariant and LendBuffer read it back,
  // so an array keeps its lower bound on a round trip.
  if (!bound || PyObject_SetAttr(self, g.s_lbound, bound) < 0) {
    Py_XDECREF(bound);
    Py_DECREF(self);
    return nullptr;
  }
  Py_DECREF(bound);
  return self;
}

// Results up to this size are copied holding the GIL: releasing it costs
// more than the copy.
constexpr size_t kCopyWithoutGil = size_t{256} << 10;

bool BufferToVariant(PyObject* value, long lbound, VARIANT* out) {
  Py_buffer view;
  // Asks for contiguous bytes; a memoryview with gaps fails here with the exception already set.
  if (PyObject_GetBuffer(value, &view, PyBUF_SIMPLE) < 0) return false;
  const bool ok = MakeByteArray(view.buf, view.len, lbound, out);
  // Released on both outcomes, since the bytes have been copied by now. Until then the view keeps
  // a bytearray from being resized.
  PyBuffer_Release(&view);
  return ok;
}

// Guards both directions. SequenceToArray and ArrayToPython check it before they touch cells, so
// the cell code meets only types whose size it knows.
bool IsArrayElementType(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_VARIANT:
      return true;
    default:
      return false;
  }
}

// Stores element into an array cell of type vt, cell_size bytes.
bool StoreElement(PyObject* element, VARTYPE vt, void* cell, size_t cell_size) {
  // A VARIANT cell takes the converted value as it is, with ownership, and needs no change of
  // type.
  if (vt == VT_VARIANT) return ToVariant(element, static_cast<VARIANT*>(cell));
  VARIANT tmp;
  // The array's type goes along as the declared type, so None becomes a null string in a VT_BSTR
  // array. For a number it stays VT_EMPTY, which the conversion below turns into 0.
  if (!ToVariant(element, &tmp, vt)) return false;
  VARIANT typed;
  VariantInit(&typed);
  // Does the narrowing and range check: 300 for a VT_UI1 cell gives DISP_E_OVERFLOW and so an
  // OverflowError.
  const HRESULT hr = VariantChangeType(&typed, &tmp, 0, vt);
  VariantClear(&tmp);
  if (FAILED(hr)) {
    if (hr == DISP_E_OVERFLOW) {
      PyErr_Format(PyExc_OverflowError, "array element out of range for vartype %d", vt);
    } else {
      PyErr_Format(PyExc_TypeError, "array element of type %.100s does not convert to vartype %d",
                   Py_TYPE(element)->tp_name, vt);
    }
    return false;
  }
  // The cell takes over what the value owns (a BSTR or an interface). Every
  // member of the value field starts at its beginning, and the array's
  // element size is that of the type's value.
  std::memcpy(cell, &typed.llVal, cell_size);
  // typed is deliberately not cleared; that would free the string or release the interface the
  // cell now holds.
  return true;
}

// A typed one-dimensional array from a sequence.
bool SequenceToArray(PyObject* seq, VARTYPE vt, long lbound, VARIANT* out) {
  if (!IsArrayElementType(vt)) {
    PyErr_Format(PyExc_ValueError, "unsupported array vartype %d", vt);
    return false;
  }
  if (!CheckLowerBound(lbound)) return false;
  // A list or tuple comes back as itself with a new reference; other iterables are first gathered
  // into a list. Each exit below has to drop this reference.
  PyObject* fast = PySequence_Fast(seq, "array values must be a sequence");
  if (!fast) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  if (vt == VT_UI1 && n == 0) {
    Py_DECREF(fast);
    return MakeByteArray(nullptr, 0, lbound, out);
  }
  SAFEARRAY* psa = SafeArrayCreateVector(vt, static_cast<LONG>(lbound), static_cast<ULONG>(n));
  if (!psa) {
    Py_DECREF(fast);
    PyErr_NoMemory();
    return false;
  }
  PyObject** items = PySequence_Fast_ITEMS(fast);
  auto* cells = static_cast<unsigned char*>(psa->pvData);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Cells lie side by side, so in a VT_I4 array, with 4 bytes per element, the third starts at
    // offset 8.
    if (!StoreElement(items[i], vt, cells + static_cast<size_t>(i) * psa->cbElements, psa->cbElements)) {
      SafeArrayDestroy(psa);  // releases the cells filled so far
      Py_DECREF(fast);
      return false;
    }
  }
  Py_DECREF(fast);
  out->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  out->parray = psa;
  return true;
}

// An empty sequence answers false, so ToVariant passes an empty list as an array of VARIANTs, not
// of strings.
bool AllStrings(PyObject* fast) {
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  if (n == 0) return false;
  PyObject** items = PySequence_Fast_ITEMS(fast);
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!PyUnicode_Check(items[i])) return false;
  return true;
}

PyObject* CellToPython(VARTYPE vt, const void* cell) {
  if (vt == VT_VARIANT) return FromVariant(static_cast<const VARIANT*>(cell));
  VARIANT view;
  // Zeroed because a small cell fills only the first bytes of the value field.
  std::memset(&view, 0, sizeof view);
  view.vt = vt;
  // Covers the 64-bit types and the pointers. Smaller types are listed below, since reading 8
  // bytes from the last cell of a VT_UI1 array would run past its data.
  size_t size = 8;
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      size = 1;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      size = 2;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      size = 4;
      break;
    default:
      break;
  }
  std::memcpy(&view.llVal, cell, size);
  return FromVariant(&view);  // a view: nothing to clear
}

// Dimension dim (1-based) of psa from the fixed leading indices.
PyObject* ArrayDimension(SAFEARRAY* psa, VARTYPE vt, UINT dim, std::vector<LONG>& index) {
  LONG lo = 0, hi = -1;
  if (FAILED(SafeArrayGetLBound(psa, dim, &lo)) || FAILED(SafeArrayGetUBound(psa, dim, &hi))) {
    PyErr_SetString(PyExc_ValueError, "malformed SAFEARRAY");
    return nullptr;
  }
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  // Counted as the runtime counts, in 32-bit arithmetic: an empty dimension
  // at the lowest bound has its upper bound wrapped round to the highest.
  const uint32_t count = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1u;
  // An ordinary empty dimension with lower bound 5 has upper bound 4, and 4 - 5 + 1 gives no
  // rounds.
  for (uint32_t i = 0; i < count; ++i) {
    // Added as unsigned numbers, which wrap, so a dimension ending at the highest LONG does not
    // overflow.
    index[dim - 1] = static_cast<LONG>(static_cast<uint32_t>(lo) + i);
    PyObject* item;
    // Cells are reached in the last dimension; the others recurse with their own index fixed. A 2
    // by 3 array becomes an Array of two Arrays with three values each.
    if (dim == psa->cDims) {
      void* cell = nullptr;
      if (FAILED(SafeArrayPtrOfIndex(psa, index.data(), &cell))) {
        Py_DECREF(list);
        PyErr_SetString(PyExc_ValueError, "malformed SAFEARRAY");
        return nullptr;
      }
      item = CellToPython(vt, cell);
    } else {
      item = ArrayDimension(psa, vt, dim + 1, index);
    }
    // A null item already has its exception set.
    if (!item || PyList_Append(list, item) < 0) {
      Py_XDECREF(item);
      Py_DECREF(list);
      return nullptr;
    }
    // The list holds its own reference after the append.
    Py_DECREF(item);
  }
  // Each level is wrapped with the lower bound of its own dimension, so differing bounds are kept.
  PyObject* result = PyObject_CallFunction(g.array, "Oil", list, static_cast<int>(vt), static_cast<long>(lo));
  Py_DECREF(list);
  return result;
}

PyObject* ArrayToPython(SAFEARRAY* psa, VARTYPE vt) {
  if (!psa) Py_RETURN_NONE;
  if (psa->cDims == 0) {
    PyErr_SetString(PyExc_ValueError, "SAFEARRAY without dimensions");
    return nullptr;
  }
  if (!IsArrayElementType(vt)) {
    PyErr_Format(PyExc_TypeError, "unsupported array vartype %d", vt);
    return nullptr;
  }
  // Keeps the data in place while it is read. From here on there is no early return, so the unlock
  // at the end runs on success and failure alike.
  if (FAILED(SafeArrayLock(psa))) {
    PyErr_SetString(PyExc_ValueError, "cannot lock SAFEARRAY");
    return nullptr;
  }
  PyObject* result = nullptr;
  // Byte arrays skip the cell walk, which would make a Python int for each byte.
  if (vt == VT_UI1 && psa->cDims == 1) {
    // Filled once; no other thread can see it yet, so a large copy runs
    // without the GIL.
    const SAFEARRAYBOUND& b = psa->rgsabound[0];
    const size_t n = b.cElements;
    result = NewByteArrayObject(static_cast<Py_ssize_t>(n), static_cast<long>(b.lLbound));
    if (result && n > 0) {
      char* to = PyBytes_AS_STRING(result);
      const void* from = psa->pvData;
      if (n >= kCopyWithoutGil) {
        Py_BEGIN_ALLOW_THREADS std::memcpy(to, from, n);
        Py_END_ALLOW_THREADS
      } else {
        std::memcpy(to, from, n);
      }
    }
  } else {
    // One index per dimension, shared by the whole recursion; ArrayDimension overwrites the entry
    // of its own level.
    std::vector<LONG> index(psa->cDims, 0);
    result = ArrayDimension(psa, vt, 1, index);
  }
  SafeArrayUnlock(psa);
  return result;
}

}  // namespace

// The datetime macros work through a pointer private to this source file, so importing it
// elsewhere does not help. False means the import failed and its exception is set.
bool InitConvert() {
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

// On success the caller owns what out holds and has to clear it; on failure out owns nothing and
// an exception is set. declared is the type the receiver expects. It does not force a conversion:
// it decides what None becomes and whether a list is refused.
bool ToVariant(PyObject* value, VARIANT* out, VARTYPE declared) {
  VariantInit(out);
  PyTypeObject* type = Py_TYPE(value);
  // The common cases first, by exact type.
  if (type == &PyUnicode_Type) {
    // vt is set after the string exists, so a failed conversion leaves out as VT_EMPTY.
    if (!ToBstr(value, &out->bstrVal)) return false;
    out->vt = VT_BSTR;
    return true;
  }
  // An exact match, so bool, a subclass of int, does not end up here as a number.
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow) {
      // Too large for signed 64 bits may still fit unsigned: 2^63 to 2^64 - 1 go out as VT_UI8,
      // while 2^64 is refused. There is no wider type for large negative values.
      if (overflow > 0) {
        const unsigned long long u = PyLong_AsUnsignedLongLong(value);
        if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
          out->vt = VT_UI8;
          out->ullVal = u;
          return true;
        }
      }
      PyErr_SetString(PyExc_OverflowError, "int too large for a 64-bit VARIANT");
      return false;
    }
    if (v == -1 && PyErr_Occurred()) return false;
    // The smaller type is preferred: 2147483647 goes out as VT_I4, 2147483648 as VT_I8.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      out->vt = VT_I4;
      out->lVal = static_cast<LONG>(v);
    } else {
      out->vt = VT_I8;
      out->llVal = v;
    }
    return true;
  }
  if (value == Py_None || value == g.null_string) {
    // None means a null string where text or anything is accepted, and VT_EMPTY for other declared
    // types. NullString is a null BSTR whatever is declared.
    const bool text = declared == VT_EMPTY || declared == VT_BSTR || declared == VT_VARIANT;
    if (text || value == g.null_string) {
      out->vt = VT_BSTR;
      out->bstrVal = nullptr;
    }
    return true;
  }
  if (type == &PyBool_Type) {
    out->vt = VT_BOOL;
    // VARIANT_TRUE is -1, not 1, so the Python value cannot simply be copied.
    out->boolVal = value == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
    return true;
  }
  if (type == &PyFloat_Type) {
    out->vt = VT_R8;
    out->dblVal = PyFloat_AS_DOUBLE(value);
    return true;
  }
  if (IsDispatch(value)) {
    IDispatch* d = DispatchOf(value);
    // The VARIANT gets a reference of its own, which VariantClear releases later; the Python
    // wrapper keeps its own.
    if (d) d->AddRef();
    out->vt = VT_DISPATCH;
    out->pdispVal = d;
    return true;
  }
  // Has to stand before the check for bytes: a ByteArray also passes that one and would lose its
  // lower bound.
  if (IsByteArrayObject(value)) {
    long lbound = 0;
    if (!ReadLong(value, g.s_lbound, &lbound)) return false;
    return BufferToVariant(value, lbound, out);
  }
  if (PyBytes_Check(value) || PyByteArray_Check(value) || PyMemoryView_Check(value))
    return BufferToVariant(value, 0, out);
  if (g.array && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(g.array))) {
    long vt = 0, lbound = 0;
    if (!ReadLong(value, g.s_vartype, &vt) || !ReadLong(value, g.s_lbound, &lbound)) return false;
    // Checked before the cast to the 16-bit VARTYPE, which could otherwise turn a bad number into
    // a valid type. The mask also rules out the array and by-reference flags.
    if (vt < 0 || vt > VT_TYPEMASK) {
      PyErr_Format(PyExc_ValueError, "unsupported array vartype %ld", vt);
      return false;
    }
    return SequenceToArray(value, static_cast<VARTYPE>(vt), lbound, out);
  }
  if (PyUnicode_Check(value)) {  // a str subclass
    if (!ToBstr(value, &out->bstrVal)) return false;
    out->vt = VT_BSTR;
    return true;
  }
  // Subclasses such as an IntEnum member are reduced to a plain int, which the recursive call
  // takes in its exact branch above.
  if (PyBool_Check(value) || PyLong_Check(value)) {
    PyObject* plain = PyNumber_Long(value);
    if (!plain) return false;
    const bool ok = ToVariant(plain, out, declared);
    Py_DECREF(plain);
    return ok;
  }
  if (PyFloat_Check(value)) {
    out->vt = VT_R8;
    out->dblVal = PyFloat_AsDouble(value);
    return true;
  }
  // True for a datetime as well, since it is a subclass of date.
  if (PyDate_Check(value)) {
    DATE date;
    // An aware datetime is passed as its UTC time; a naive one as it stands.
    PyObject* utc = nullptr;
    if (PyDateTime_Check(value) && PyObject_HasAttrString(value, "tzinfo")) {
      PyObject* offset = PyObject_CallMethod(value, "utcoffset", nullptr);
      if (!offset) return false;
      // A tzinfo alone does not make a datetime aware; its offset may still be None. With an
      // offset of +02:00, 12:00 is passed as 10:00.
      const bool aware = offset != Py_None;
      Py_DECREF(offset);
      if (aware) {
        utc = PyObject_CallMethod(value, "astimezone", "O", PyDateTime_TimeZone_UTC);
        if (!utc) return false;
      }
    }
    const bool converted = DateTimeToDate(utc ? utc : value, &date);
    Py_XDECREF(utc);
    if (!converted) return false;
    out->vt = VT_DATE;
    out->date = date;
    return true;
  }
  if (g.byref && PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(g.byref))) {
    PyErr_SetString(PyExc_TypeError, "byref() is only accepted as a call argument");
    return false;
  }
  if (PyList_Check(value) || PyTuple_Check(value)) {
    // Without this a list of numbers would go out as an array of VARIANTs where bytes are
    // expected; the error names the types to use instead.
    if (declared == (VT_ARRAY | VT_UI1)) {
      PyErr_Format(PyExc_TypeError,
                   "a byte array parameter takes bytes, bytearray or memoryview (or orvane.ByteArray), not %.100s",
                   type->tp_name);
      return false;
    }
    PyObject* fast = PySequence_Fast(value, "");
    if (!fast) return false;
    // ["a", "b"] becomes an array of strings, ["a", 1] an array of VARIANTs.
    const VARTYPE vt = AllStrings(fast) ? VARTYPE(VT_BSTR) : VARTYPE(VT_VARIANT);
    const bool ok = SequenceToArray(fast, vt, 0, out);
    Py_DECREF(fast);
    return ok;
  }
  // A path-like object (pathlib.Path, os.DirEntry) is passed as its text.
  if (PyObject_HasAttrString(value, "__fspath__")) {
    PyObject* path = PyOS_FSPath(value);
    if (!path) return false;
    // __fspath__ may give bytes, which are decoded with the file system encoding; a str is used as
    // it is.
    PyObject* text = PyBytes_Check(path) ? PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path),
                                                                             PyBytes_GET_SIZE(path))
                                         : Py_NewRef(path);
    Py_DECREF(path);
    if (!text) return false;
    const bool ok = ToBstr(text, &out->bstrVal);
    Py_DECREF(text);
    if (!ok) return false;
    out->vt = VT_BSTR;
    return true;
  }
  PyErr_Format(PyExc_TypeError, "cannot pass a %.100s to an automation call", type->tp_name);
  return false;
}

namespace {

// Each thread keeps the descriptor of its last lent array for the next
// call: a lent argument costs no allocation. A member never keeps an [in]
// array, so once the call has returned the descriptor is free again.
struct SpareDescriptor {
  SAFEARRAY* psa = nullptr;
  // Runs when the thread ends. The data pointer of a spare is null by then, and just the
  // descriptor is freed.
  ~SpareDescriptor() { SafeArrayDestroyDescriptor(psa); }
};
thread_local SpareDescriptor t_spare;

}  // namespace

// Returns 1 when out borrows the bytes of value, 0 when value is not bytes-like and ToVariant
// should take it, and -1 with an exception set. After a 1 the caller must keep view until the call
// is over and then use ReturnLentBuffer, not VariantClear.
int LendBuffer(PyObject* value, VARIANT* out, Py_buffer* view) {
  bool with_bound = false;
  const PyTypeObject* type = Py_TYPE(value);
  // An early way out for the two commonest argument types, ahead of the subclass checks.
  if (type == &PyLong_Type || type == &PyUnicode_Type) return 0;
  if (type != &PyBytes_Type) {
    with_bound = IsByteArrayObject(value);
    if (!with_bound && !PyBytes_Check(value) && !PyByteArray_Check(value) && !PyMemoryView_Check(value)) return 0;
  }
  long lbound = 0;
  if (with_bound && !ReadLong(value, g.s_lbound, &lbound)) return -1;
  if (!CheckLowerBound(lbound)) return -1;
  // Contiguous bytes only; any other memoryview is copied as before.
  if (PyObject_GetBuffer(value, view, PyBUF_SIMPLE) < 0) return -1;
  if (static_cast<uint64_t>(view->len) > 0xFFFFFFFFu) {
    PyBuffer_Release(view);
    PyErr_SetString(PyExc_OverflowError, "byte array too long");
    return -1;
  }
  // The spare is taken out of its place, so a second lent argument, or a nested call on this
  // thread, finds none and allocates its own.
  SAFEARRAY* psa = std::exchange(t_spare.psa, nullptr);
  if (psa == nullptr && FAILED(SafeArrayAllocDescriptorEx(VT_UI1, 1, &psa))) {
    PyBuffer_Release(view);
    PyErr_NoMemory();
    return -1;
  }
  // Static and fixed: the runtime neither frees, moves nor resizes it.
  static char empty = 0;
  // Set afresh on each loan, because a reused descriptor still holds the values of its last one.
  psa->cDims = 1;
  psa->fFeatures = FADF_HAVEVARTYPE | FADF_STATIC | FADF_FIXEDSIZE;
  psa->cbElements = 1;
  psa->cLocks = 0;
  psa->rgsabound[0].cElements = static_cast<ULONG>(view->len);
  psa->rgsabound[0].lLbound = static_cast<LONG>(lbound);
  // An empty buffer gets a valid address instead of a null data pointer.
  psa->pvData = view->len > 0 ? view->buf : &empty;
  VariantInit(out);
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = psa;
  return 1;
}

void ReturnLentBuffer(VARIANT* lent, Py_buffer* view) {
  SAFEARRAY* psa = lent->parray;
  // Only the descriptor: destroying the data would zero the caller's bytes.
  // One the member left locked is leaked rather than reused or freed under it.
  if (psa && psa->cLocks == 0) {
    // Drops the borrowed address, so the spare does not point into a buffer its owner may free.
    psa->pvData = nullptr;
    if (t_spare.psa == nullptr)
      t_spare.psa = psa;
    else
      SafeArrayDestroyDescriptor(psa);
    lent->parray = nullptr;
  }
  // Leaves nothing for a later VariantClear to free.
  lent->vt = VT_EMPTY;
  PyBuffer_Release(view);
}

// Reads v without taking anything from it: strings and bytes are copied and interfaces get their
// own reference, so the caller still clears v.
PyObject* FromVariant(const VARIANT* v) {
  VARTYPE vt = v->vt;
  if (vt & VT_BYREF) {
    const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    if (!v->byref) Py_RETURN_NONE;
    if (base == VT_VARIANT) return FromVariant(v->pvarVal);
    if (base & VT_ARRAY) return ArrayToPython(*v->pparray, static_cast<VARTYPE>(base & VT_TYPEMASK));
    // A DECIMAL is wider than the 8 bytes CellToPython copies, so it needs a view of its own.
    if (base == VT_DECIMAL) {
      VARIANT view;
      std::memset(&view, 0, sizeof view);
      view.decVal = *v->pdecVal;
      // Must follow the copy: decVal covers the whole VARIANT, including the vt field.
      view.vt = VT_DECIMAL;
      return FromVariant(&view);
    }
    return CellToPython(base, v->byref);
  }
  if (vt & VT_ARRAY) {
    VARTYPE element = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    return ArrayToPython(v->parray, element);
  }
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      Py_RETURN_NONE;
    case VT_I1:
      return PyLong_FromLong(static_cast<signed char>(v->cVal));
    case VT_UI1:
      return PyLong_FromLong(v->bVal);
    case VT_I2:
      return PyLong_FromLong(v->iVal);
    case VT_UI2:
      return PyLong_FromLong(v->uiVal);
    case VT_I4:
    case VT_ERROR:
      return PyLong_FromLong(v->lVal);
    case VT_INT:
      return PyLong_FromLong(v->intVal);
    case VT_UI4:
      return PyLong_FromUnsignedLong(v->ulVal);
    case VT_UINT:
      return PyLong_FromUnsignedLong(v->uintVal);
    case VT_I8:
      return PyLong_FromLongLong(v->llVal);
    case VT_UI8:
      return PyLong_FromUnsignedLongLong(v->ullVal);
    case VT_R4:
      return PyFloat_FromDouble(v->fltVal);
    case VT_R8:
      return PyFloat_FromDouble(v->dblVal);
    case VT_CY:
      // Currency is an integer count of ten-thousandths: 12345 becomes 1.2345.
      return PyFloat_FromDouble(static_cast<double>(v->cyVal.int64) / 10000.0);
    case VT_BOOL:
      return PyBool_FromLong(v->boolVal != VARIANT_FALSE);
    case VT_DATE:
      return DateToDateTime(v->date);
    case VT_BSTR:
      return FromBstr(v->bstrVal);
    case VT_DISPATCH:
      if (!v->pdispVal) Py_RETURN_NONE;
      // The wrapper needs a reference that outlives v.
      v->pdispVal->AddRef();
      return WrapDispatch(v->pdispVal);
    case VT_UNKNOWN: {
      if (!v->punkVal) Py_RETURN_NONE;
      void* d = nullptr;
      // The wrapper works through IDispatch, so an object without it is refused. The query already
      // adds the reference, hence no AddRef here.
      if (FAILED(v->punkVal->QueryInterface(IID_IDispatch, &d)) || !d) {
        PyErr_SetString(PyExc_TypeError, "a VT_UNKNOWN value without IDispatch cannot be used from Python");
        return nullptr;
      }
      return WrapDispatch(static_cast<IDispatch*>(d));
    }
    case VT_DECIMAL: {
      VARIANT r8;
      VariantInit(&r8);
      // Goes through a double, so digits beyond its precision are rounded.
      if (FAILED(VariantChangeType(&r8, v, 0, VT_R8))) {
        PyErr_SetString(PyExc_OverflowError, "VT_DECIMAL value does not fit a float");
        return nullptr;
      }
      return PyFloat_FromDouble(r8.dblVal);
    }
    default:
      PyErr_Format(PyExc_TypeError, "unsupported VARIANT type %d", vt);
      return nullptr;
  }
}

}  // namespace orvane
