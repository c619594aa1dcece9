' The SHA-2 hash rows, standard RSA signatures, DSA with a 256-bit q and
' PKCS#8 / SubjectPublicKeyInfo imports through VBScript, against the Linux
' build's answers. Arguments: the module path and its SHA-1 (unused here).
On Error Resume Next
Const PASS = "OrvaneLib pass phrase"
Const SALT = "salt1234salt5678"
Const FOX = "The quick brown fox jumps over the lazy dog"
Const E_INVALIDARG = &H80070057
Const SRC_HASH = "Orvane.ov_c_Hash.1"
Dim h, ih, lib, fso, f, dir, v, alg, rsa, pub, dsa, algos, i, encName

' Wine's VBScript has no ChrW beyond ASCII here: text and passwords beyond
' ASCII are in modern.js.
Set h = CreateObject("Orvane.ov_c_Hash")
Set ih = CreateObject("Orvane.ov_c_IncrementalHash")
For alg = 5 To 8
  v = Empty : v = h.HashString(alg, "abc") : Check "HashString " & alg & " abc", v, KA("hash." & alg & ".abc")
  v = Empty : v = h.HashString(alg, FOX) : Check "HashString " & alg & " text", v, KA("hash." & alg & ".text")
  v = Empty : v = h.HashBLOB(alg, BytesOf("Orvane byte array 0123456789")) : Check "HashBLOB " & alg, v, KA("hashblob." & alg)
  ih.StartHash alg : ih.AddString "ab" : ih.AddString "c"
  v = Empty : v = ih.FinishHash() : Check "incremental " & alg, v, KA("hash." & alg & ".abc")
Next
v = h.HashString(9, "abc")
CheckError "HashString 9", E_INVALIDARG, "Hash: unsupported algorithm speciifed.", SRC_HASH, True

' File digests and encrypted files with SHA-2; SHA-384 and SHA-512 do not
' fit the file's 37-byte digest block.
Set lib = CreateObject("Orvane.ov_c_Library")
Set fso = CreateObject("Scripting.FileSystemObject")
dir = fso.GetSpecialFolder(2).Path & "\ov modern suite"
If Not fso.FolderExists(dir) Then fso.CreateFolder dir
Set f = fso.CreateTextFile(dir & "\fox.txt", True)
f.Write FOX
f.Close
CheckNoError "write fox.txt"
For alg = 5 To 8
  v = Empty : v = lib.GetFileHash(alg, dir & "\fox.txt") : Check "GetFileHash " & alg, v, KA("library.filehash." & alg)
Next
algos = Array(19, 5, 80, 6)
For i = 0 To 3 Step 2
  encName = dir & "\fox." & algos(i) & "." & algos(i + 1)
  lib.EncryptFile algos(i), algos(i + 1), PASS, SALT, dir & "\fox.txt", encName
  CheckNoError "EncryptFile " & algos(i) & "/" & algos(i + 1)
  v = Empty : v = lib.GetFileHash(1, encName)
  Check "encrypted file " & algos(i) & "/" & algos(i + 1), v, KA("library.encfile." & algos(i) & "." & algos(i + 1) & ".sha1")
  lib.DecryptFile algos(i), algos(i + 1), PASS, SALT, encName, encName & ".txt"
  CheckNoError "DecryptFile " & algos(i) & "/" & algos(i + 1)
  v = Empty : v = lib.GetFileHash(5, encName & ".txt") : Check "decrypted file " & algos(i), v, KA("library.filehash.5")
Next
For alg = 7 To 8
  lib.EncryptFile 19, alg, PASS, SALT, dir & "\fox.txt", dir & "\long.enc"
  CheckError "EncryptFile digest " & alg, &HC2050101, "Unknown algorithm was specified.", "Cov_c_Library::EncryptFile()", False
  lib.DecryptFile 19, alg, PASS, SALT, dir & "\fox.19.5", dir & "\long.txt"
  CheckError "DecryptFile digest " & alg, &HC2050101, "Unknown algorithm was specified.", "Cov_c_Library::DecryptFile()", False
Next

' A PKCS#8 key, then the standard PKCS#1 v1.5 rows; the encrypted form of
' the same key does not open with another password.
Set rsa = CreateObject("Orvane.ov_c_RSAKey")
rsa.ImportPrivateKey 0, "", KA("modern.rsa.pkcs8")
CheckNoError "RSA PKCS#8 import"
v = Empty : v = rsa.ExportPublicKey(1, 0, "") : Check "RSA public DER", v, KA("modern.rsa.public.der")
rsa.ImportPrivateKey 0, "wrong", KA("modern.rsa.pkcs8.encrypted")
CheckError "RSA PKCS#8 wrong password", &HC205034A, "Could not load object from the storage. ", _
  "Cov_c_RSAKey::ImportPrivateKey()", False
v = Empty : v = rsa.ExportPublicKey(1, 0, "") : Check "RSA key kept", v, KA("modern.rsa.public.der")
Set pub = CreateObject("Orvane.ov_c_RSAKey")
pub.ImportPublicKey 0, "", KA("modern.rsa.public.spki")
CheckNoError "RSA SubjectPublicKeyInfo import"
algos = Array(64, 675, 672, 673, 674)
For Each alg In algos
  v = Empty : v = rsa.Sign(alg, KA("modern.digest." & alg & ".abc")) : Check "RSA sign " & alg, v, KA("modern.rsa.sign." & alg & ".abc")
  ' A valid signature answers 1, which Wine's VBScript does not take for True.
  v = Empty : v = (pub.Verify(alg, KA("modern.digest." & alg & ".abc"), KA("modern.rsa.sign." & alg & ".abc")) <> 0)
  Check "RSA verify " & alg, v, True
Next
v = pub.Verify(42, KA("modern.digest.672.abc"), KA("modern.rsa.sign.672.abc"))
CheckError "RSA verify 42 keeps its limit", &HC2050347, "Supplied message digest is too long, cannot sign. ", _
  "Cov_c_RSAKey::Verify()", False

' DSA with a 256-bit q: a SHA-512 digest (128 characters) is verified.
Set dsa = CreateObject("Orvane.ov_c_DSAKey")
dsa.ImportPrivateKey 0, "", KA("modern.dsa.pkcs8")
CheckNoError "DSA PKCS#8 import"
v = Empty : v = dsa.q : Check "DSA q", v, KA("modern.dsa.q")
v = Empty : v = (dsa.Verify(KA("modern.digest.674.abc"), KA("modern.dsa.sig.sha512.abc")) <> 0)
Check "DSA verify SHA-512", v, True
v = Empty : v = (dsa.Verify(KA("modern.digest.674.abc"), dsa.Sign(KA("modern.digest.674.abc"))) <> 0)
Check "DSA sign SHA-512", v, True
v = dsa.Verify(KA("modern.digest.674.abc") & "00", KA("modern.dsa.sig.sha512.abc"))
CheckError "DSA digest of 65 bytes", &HC2050337, "Supplied message digest is too long, cannot sign. ", _
  "Cov_c_DSAKey::Verify()", False
Set rsa = CreateObject("Orvane.ov_c_RSAKey")
rsa.ImportPrivateKey 0, "", KA("modern.dsa.pkcs8")
CheckError "RSA object refuses a DSA PKCS#8 key", &HC205034A, "Could not load object from the storage. ", _
  "Cov_c_RSAKey::ImportPrivateKey()", False

fso.DeleteFolder dir, True
Finish
