' ov_c_Cipher through VBScript: every catalogue row encrypts strings and byte
' arrays to the Linux build's cipher text and decrypts it back, and the
' parameter checks report their catalogue codes, texts and sources.
On Error Resume Next
Const PASS = "OrvaneLib pass phrase"
Const SALT = "salt1234salt5678"
Const FOX = "The quick brown fox jumps over the lazy dog"
Const BLOB_TEXT = "Orvane byte array 0123456789"
Dim c, algs, alg, ct, pt, blob, v
Set c = CreateObject("Orvane.ov_c_Cipher")
CheckNoError "create ov_c_Cipher"
algs = Array(0, 1, 2, 3, 4, 16, 17, 18, 19, 32, 33, 34, 35, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, _
  64, 65, 66, 80, 81, 82, 83, 84, 85, 86, 87, 88, 96, 97, 98, 99, 100, 101, 102, 103, 104, 257)
For Each alg In algs
  ct = Empty : ct = c.EncryptString(alg, PASS, SALT, FOX) : CheckNoError "EncryptString " & alg
  v = Empty : v = Sha1Of(ct) : Check "EncryptString " & alg & " cipher text", v, KA("cipher." & alg & ".sha1")
  pt = Empty : pt = c.DecryptString(alg, PASS, SALT, ct) : Check "DecryptString " & alg, pt, FOX
  blob = Empty : blob = c.EncryptBLOB(alg, PASS, SALT, BytesOf(BLOB_TEXT)) : CheckNoError "EncryptBLOB " & alg
  v = Empty : v = Sha1Of(blob) : Check "EncryptBLOB " & alg & " cipher text", v, KA("blob." & alg & ".sha1")
  pt = Empty : pt = c.DecryptBLOB(alg, PASS, SALT, blob) : CheckNoError "DecryptBLOB " & alg
  v = Empty : v = Sha1Of(pt) : Check "DecryptBLOB " & alg & " plain text", v, Sha1Of(BytesOf(BLOB_TEXT))
Next

Const SRC_PARAMS = "Cov_c_Cipher::sValidateCipherParams()"
Const SRC_ARRAY = "Cov_c_Cipher::sValidateCipherArray()"
v = c.EncryptString(5, PASS, SALT, FOX)
CheckError "unknown algorithm", &HC2050101, "Unknown algorithm was specified.", SRC_PARAMS, False
v = c.EncryptString(19, PASS, "short", FOX)
CheckError "short salt", &HC205010E, "Need longer salt string.", SRC_PARAMS, False
v = c.EncryptString(19, "", SALT, FOX)
CheckError "no pass phrase", &HC2050103, "You must supply a key for this operation. ", SRC_PARAMS, False
v = c.EncryptBLOB(19, PASS, SALT, Array(1, 2, 3))
CheckError "variant array", &HC2050102, _
  "Array of unsupported type was supplied as input parameter. Only arrays of primitive type are supported. ", _
  SRC_ARRAY, False
v = c.EncryptBLOB(19, PASS, SALT, "abc")
CheckError "string for array", &HC2050112, "This operation expected array as input parameter. ", SRC_ARRAY, False
ct = c.EncryptString(19, PASS, SALT, FOX)
v = c.DecryptString(19, "another pass phrase", SALT, ct)
CheckError "wrong pass phrase", &HC2040111, _
  "Could not encrypt/decrypt final block. Padding is not correct. Corrupted cipher text.", _
  "Cov_c_Cipher::sProcessBlob()", False
Finish
