' ov_c_Certificate through VBScript, in the idioms script authors use: a
' certificate built field by field (names from Array(), the public key by
' Set, extensions read back through ExtGetAt's out-parameters), signed,
' exported and moved through a PKCS#12 file, with the Linux build's bytes;
' then the Linux build's certificate imported and rebuilt from its fields.
' Argument 2 is the side's platform name, which names the PKCS#12 file.
On Error Resume Next
Const SUBJECT_ALICE = "Alice"
Dim key, cert, again, copy, rebuilt, k, nb, na, p12, p12key
nb = DateSerial(2001, 7, 1) + TimeSerial(13, 5, 9)
na = DateSerial(2031, 7, 1)
Set key = CreateObject("Orvane.ov_c_RSAKey")
key.ImportPrivateKey 0, "", KA("rsa.pem")
CheckNoError "RSA key"

' The known answer's extensions.
Sub AddExtensions(ov_cert)
  On Error Resume Next
  ov_cert.ExtAdd "basicConstraints", "CA:TRUE", 1
  CheckNoError "ExtAdd basicConstraints"
  ov_cert.ExtAdd "X509v3 Key Usage", "digitalSignature,keyEncipherment", 0
  CheckNoError "ExtAdd keyUsage by its long name"
  ov_cert.ExtAdd "1.2.3.4", "abc", 0
  CheckNoError "ExtAdd raw value"
End Sub

' Every extension through ExtGetAt, whose name and value come back through
' out-parameters (VT_BYREF | VT_VARIANT from script).
Sub CheckExtensions(ov_what, ov_cert)
  On Error Resume Next
  Dim ov_i, ov_n, ov_v, ov_crit
  Check ov_what & " ExtGetCount", ov_cert.ExtGetCount(), 3
  For ov_i = 0 To 2
    ov_n = Empty : ov_v = Empty
    ov_crit = ov_cert.ExtGetAt(ov_i, ov_n, ov_v)
    Check ov_what & " ExtGetAt " & ov_i, ov_n & "=" & ov_v & "/" & ov_crit, KA("cert.ext." & ov_i)
  Next
  ov_crit = ov_cert.ExtGetAt(3, ov_n, ov_v)
  CheckError ov_what & " ExtGetAt past the end", &HC204041B, "Invalid extension index was specified.", _
    "Cov_c_Certificate::ExtGetAt()", True
End Sub

Set cert = CreateObject("Orvane.ov_c_Certificate")
CheckNoError "create ov_c_Certificate"
cert.Version = 2
Check "Version", cert.Version, 2
cert.serialNumber = "1234567890123456789"
Check "serialNumber", cert.serialNumber, "1234567890123456789"
cert.notBefore = nb
Check "notBefore", cert.notBefore, nb
cert.notAfter = na
Check "notAfter", cert.notAfter, na
' The name array from Array(): a variant array whose cells are all strings.
cert.subjectFDN = Array("CN", SUBJECT_ALICE, "O", "Example", "C", "AU")
CheckNoError "subjectFDN from Array()"
' The string array the get returns serves as a name array too.
cert.issuerFDN = cert.subjectFDN
CheckNoError "issuerFDN from subjectFDN"
' Set sends a by-reference put (DISPATCH_PROPERTYPUTREF).
Set cert.publicKey = key
CheckNoError "Set publicKey"
Set k = cert.publicKey
Check "publicKey get", k.ExportPublicKey(1, 0, ""), KA("rsa.public.der")
AddExtensions cert
CheckExtensions "built", cert

' Names the array refuses: a cell that is not a string, an odd count.
Set again = CreateObject("Orvane.ov_c_Certificate")
Const NAME_REFUSED = "Invalid argument type for name parameter. It can only be a variant, containing array of even lenght of strings of key-value pairs."
Const SRC_FDN = "Cov_c_Certificate::FDNFromArray()"
again.subjectFDN = Array("CN", 5)
CheckError "name with a number", &HC2040404, NAME_REFUSED, SRC_FDN, False
again.subjectFDN = Array("CN", "Alice", "O")
CheckError "name of odd length", &HC2040404, NAME_REFUSED, SRC_FDN, False
again.subjectFDN = "CN"
CheckError "name that is no array", &HC2040404, NAME_REFUSED, SRC_FDN, False

cert.Sign key, 1
CheckNoError "Sign"
Check "DER", cert.Export(1, 0, ""), KA("cert.der")
Check "PEM", cert.Export(0, 0, ""), KA("cert.pem")
Check "sha1Hash", cert.sha1Hash, KA("cert.sha1")
Check "signatureAlgorithmName", cert.signatureAlgorithmName, KA("cert.sigalg")
Check "VerifySignature", cert.VerifySignature(key), 1
cert.serialNumber = "5"
CheckError "put after Sign", &HC204041A, "Certificate has already been signed and cannot be modified any further.", _
  "Cov_c_Certificate::put_serialNumber()", True
Set cert.publicKey = key
Check "Set publicKey after Sign", TakeErr(), &HC204041A
Check "unchanged after refused puts", cert.Export(1, 0, ""), KA("cert.der")

' PKCS#12: the certificate and its key out to a file and back.
p12 = "C:\ovtests\certificate-vbs-" & WScript.Arguments(2) & ".p12"
cert.ExportToPKCS12File p12, 1, "p12 pass", "Alice", key
CheckNoError "ExportToPKCS12File"
Set again = CreateObject("Orvane.ov_c_Certificate")
Set p12key = again.ImportFromPKCS12File(p12, "p12 pass")
CheckNoError "ImportFromPKCS12File"
Check "PKCS#12 certificate", again.Export(1, 0, ""), KA("cert.der")
Check "PKCS#12 key", p12key.ExportPrivateKey(1, 0, ""), KA("rsa.private.der")
Set p12key = again.ImportFromPKCS12File(p12, "wrong pass")
Check "PKCS#12 wrong password refused", TakeErr() <> 0, True

' The Linux build's certificate imported, and a certificate rebuilt from
' what its members read back (dates, serial, names, key) signs to the same
' bytes.
Set copy = CreateObject("Orvane.ov_c_Certificate")
copy.Import 1, "", KA("cert.der")
CheckNoError "Import DER"
Check "imported Version", copy.Version, 2
Check "imported serialNumber", copy.serialNumber, "1234567890123456789"
Check "imported notBefore", copy.notBefore, nb
Check "imported notAfter", copy.notAfter, na
Check "imported sha1Hash", copy.sha1Hash, KA("cert.sha1")
Check "imported VerifySignature", copy.VerifySignature(key), 1
CheckExtensions "imported", copy
Set rebuilt = CreateObject("Orvane.ov_c_Certificate")
rebuilt.Version = copy.Version
rebuilt.serialNumber = copy.serialNumber
rebuilt.notBefore = copy.notBefore
rebuilt.notAfter = copy.notAfter
rebuilt.subjectFDN = copy.subjectFDN
rebuilt.issuerFDN = copy.issuerFDN
Set rebuilt.publicKey = copy.publicKey
CheckNoError "rebuilt from the imported fields"
AddExtensions rebuilt
rebuilt.Sign key, 1
Check "rebuilt DER", rebuilt.Export(1, 0, ""), KA("cert.der")
copy.Import 0, "", KA("cert.pem")
Check "Import PEM", copy.Export(1, 0, ""), KA("cert.der")
Finish
