' ov_c_Hash and ov_c_IncrementalHash through VBScript: digests of strings and
' byte arrays with every catalogue algorithm, and the string-table errors
' with the class's ProgID as their source.
On Error Resume Next
Const E_INVALIDARG = &H80070057
Const E_UNEXPECTED = &H8000FFFF
Const SRC_HASH = "Orvane.ov_c_Hash.1"
Const SRC_INC = "Orvane.ov_c_IncrementalHash.1"
Const FOX = "The quick brown fox jumps over the lazy dog"
Const BLOB_TEXT = "Orvane byte array 0123456789"

Dim h, ih, v, alg, blob
Err.Clear
Set h = CreateObject("Orvane.ov_c_Hash")
CheckNoError "create ov_c_Hash"
Set ih = CreateObject("Orvane.ov_c_IncrementalHash")
CheckNoError "create ov_c_IncrementalHash"

For alg = 0 To 4
  v = Empty : v = h.HashString(alg, "abc") : Check "HashString " & alg & " abc", v, KA("hash." & alg & ".abc")
  v = Empty : v = h.HashString(alg, FOX) : Check "HashString " & alg & " text", v, KA("hash." & alg & ".text")
  blob = Empty : blob = BytesOf(BLOB_TEXT) : CheckNoError "bytes"
  v = Empty : v = h.HashBLOB(alg, blob) : Check "HashBLOB " & alg, v, KA("hashblob." & alg)
  ' Incremental: the same digest from pieces, strings and arrays mixed.
  ih.StartHash alg : CheckNoError "StartHash " & alg
  ih.AddString "Orvane byte" : CheckNoError "AddString"
  ih.AddBLOB BytesOf(" array 0123") : CheckNoError "AddBLOB"
  ih.AddString "" : CheckNoError "AddString empty"
  ih.AddString "456789" : CheckNoError "AddString"
  v = Empty : v = ih.FinishHash() : Check "incremental " & alg, v, KA("hashblob." & alg)
Next
' The names resolve without regard to case, as the type library's lookup does.
v = Empty : v = h.hashstring(1, "abc") : Check "lower-case name", v, KA("hash.1.abc")

' The string table's texts.
v = h.HashString(9, "abc")
CheckError "HashString unknown algorithm", E_INVALIDARG, "Hash: unsupported algorithm speciifed.", SRC_HASH, True
v = h.HashString(1, "")
CheckError "HashString empty", E_INVALIDARG, "Hash::HashString: input parameter is an empty string. ", SRC_HASH, True
v = h.HashBLOB(9, BytesOf("abc"))
CheckError "HashBLOB unknown algorithm", E_INVALIDARG, "Hash: unsupported algorithm speciifed.", SRC_HASH, True
' A VBScript array holds variants: not an array of a primitive type.
v = h.HashBLOB(1, Array(1, 2, 3))
CheckError "HashBLOB variant array", E_INVALIDARG, _
  "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, etc.)", _
  SRC_HASH, True
v = h.HashBLOB(1, "abc")
CheckError "HashBLOB string", E_INVALIDARG, _
  "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, etc.)", _
  SRC_HASH, True
Dim fresh
Set fresh = CreateObject("Orvane.ov_c_IncrementalHash")
v = fresh.FinishHash()
CheckError "FinishHash before StartHash", E_UNEXPECTED, _
  "IncrementalHash: no hash is running. Call StartHash first. ", SRC_INC, True
' Calls the type library's dispatch refuses: a missing argument, a member
' that does not exist.
' VBScript reports them with its own numbers (450 and 438).
v = h.HashString(1)
Check "missing argument", TakeErr(), 450
v = h.NoSuchMember(1)
Check "unknown member", TakeErr(), 438

Finish
