' ov_c_Library through VBScript: hexadecimal and Base64 conversions, random
' bytes, file digests and encrypted files on the Windows file system, Unix
' crypt, the module's signature and the array start index. Arguments: the
' module path and the SHA-1 of the module file (computed by the harness).
On Error Resume Next
Const PASS = "OrvaneLib pass phrase"
Const SALT = "salt1234salt5678"
Const FOX = "The quick brown fox jumps over the lazy dog"
Dim lib, fso, f, dir, v, a, cases, i, encName, decName
Set lib = CreateObject("Orvane.ov_c_Library")
CheckNoError "create ov_c_Library"
Set fso = CreateObject("Scripting.FileSystemObject")
CheckNoError "FileSystemObject"

v = Empty : v = lib.BLOBToHex(lib.HexToBLOB("00ff10Ab")) : Check "hex round trip", v, "00FF10AB"
v = Empty : v = lib.BLOBToHex(BytesOf("AB")) : Check "hex of code units", v, "41004200"
v = Empty : v = lib.BLOBToBase64(lib.HexToBLOB(String(30, "0") & "")) : CheckNoError "base64 of zeros"
v = Empty : v = lib.BLOBToBase64(lib.HexToBLOB(Replace(String(30, "x"), "x", "00FF10"))) : _
  Check "base64", v, KA("library.base64")
v = Empty : v = lib.BLOBToHex(lib.Base64ToBLOB(KA("library.base64"))) : _
  Check "base64 round trip", v, Replace(String(30, "x"), "x", "00FF10")
v = Empty : v = lib.UnixCryptASCII("test", "ab") : Check "UnixCryptASCII", v, KA("library.crypt.test.ab")
a = Empty : a = lib.GetRandomBytes(37) : CheckNoError "GetRandomBytes"
v = Empty : v = Len(lib.BLOBToHex(a)) : Check "GetRandomBytes length", v, 74
v = Empty : v = (lib.BLOBToHex(lib.GetRandomBytes(16)) <> lib.BLOBToHex(lib.GetRandomBytes(16))) : _
  Check "random bytes differ", v, True
v = Empty : v = lib.Signature : Check "Signature is the module file's SHA-1", v, UCase(WScript.Arguments(1))

' Files: a plain file written here, its digests, and encrypted copies.
dir = fso.GetSpecialFolder(2).Path & "\ov library suite"
If Not fso.FolderExists(dir) Then fso.CreateFolder dir
CheckNoError "temporary folder"
Set f = fso.CreateTextFile(dir & "\fox.txt", True)
f.Write FOX
f.Close
CheckNoError "write fox.txt"
For i = 1 To 4
  v = Empty : v = lib.GetFileHash(i, dir & "\fox.txt") : Check "GetFileHash " & i, v, KA("library.filehash." & i)
Next
cases = Array(19, 1, 52, 3, 1, 2, 80, 4, 257, 0)
For i = 0 To 9 Step 2
  encName = dir & "\fox." & cases(i) & "." & cases(i + 1)
  decName = encName & ".txt"
  lib.EncryptFile cases(i), cases(i + 1), PASS, SALT, dir & "\fox.txt", encName
  CheckNoError "EncryptFile " & cases(i) & "/" & cases(i + 1)
  v = Empty : v = lib.GetFileHash(1, encName)
  Check "encrypted file " & cases(i) & "/" & cases(i + 1), v, KA("library.encfile." & cases(i) & "." & cases(i + 1) & ".sha1")
  lib.DecryptFile cases(i), cases(i + 1), PASS, SALT, encName, decName
  CheckNoError "DecryptFile " & cases(i) & "/" & cases(i + 1)
  v = Empty : v = lib.GetFileHash(1, decName) : Check "decrypted file " & cases(i), v, KA("library.filehash.1")
Next
lib.DecryptFile 19, 1, "another pass phrase", SALT, dir & "\fox.19.1", dir & "\wrong.txt"
CheckError "DecryptFile wrong pass phrase", &HC205020D, _
  "Could not decrypt final block. FIle mostlikely corrupted or altered.", "Cov_c_Library::DecryptFile()", False
lib.EncryptFile 0, 1, PASS, SALT, dir & "\fox.txt", dir & "\none.enc"
CheckError "EncryptFile without cipher", &HC2050204, "encryption algorythm required.", _
  "Cov_c_Library::EncryptFile()", False
v = lib.GetFileHash(1, dir & "\missing.txt")
Check "GetFileHash missing file", TakeErr(), &HC2050205
lib.WipeFile dir & "\fox.52.3.txt"
CheckNoError "WipeFile"

' Catalogue errors of the conversions.
v = lib.HexToBLOB("abc")
CheckError "odd hex", &HC2050202, "Invalid input string supplied, it must have even length.", _
  "Cov_c_Library::HextToBLOB()", False
v = lib.HexToBLOB("")
CheckError "empty hex", &HC2050201, "Empty input string supplied.", "Cov_c_Library::HextToBLOB()", False
' E_INVALIDARG carries the system's own text: "The parameter is incorrect." on
' Windows, "Invalid parameter." under Wine.
v = lib.BLOBToHex(Array(1, 2))
Dim sysText
sysText = FirstLine(Err.Description)
If sysText <> "Invalid parameter." Then sysText = "The parameter is incorrect."
CheckError "variant array", &H80070057, sysText, "Cov_c_Library::BLOBToHex()", False

' The array start index: process-wide, seen by every object. Wine's script
' engines cannot read an array's lower bound, so what is checked here is the
' property itself and that arrays made under another index keep their bytes.
Check "ArrayStartIndex default", lib.ArrayStartIndex, 0
lib.ArrayStartIndex = 1
CheckNoError "ArrayStartIndex put"
Dim other
Set other = CreateObject("Orvane.ov_c_Library")
Check "ArrayStartIndex process-wide", other.ArrayStartIndex, 1
v = Empty : v = lib.BLOBToHex(lib.HexToBLOB("0102FF")) : Check "bytes under start index 1", v, "0102FF"
v = Empty : v = Sha1Of(CreateObject("Orvane.ov_c_Cipher").EncryptString(19, PASS, SALT, FOX))
Check "cipher text under start index 1", v, KA("cipher.19.sha1")
lib.ArrayStartIndex = -5
Check "ArrayStartIndex negative", other.ArrayStartIndex, -5
lib.ArrayStartIndex = 0
Check "ArrayStartIndex back to 0", lib.ArrayStartIndex, 0
fso.DeleteFolder dir, True
Finish
