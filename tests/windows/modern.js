// SHA-256 certificates and the AES-256 PKCS#12 profile through JScript, on
// the extended certificate interface, against the Linux build's answers:
// the certificate is rebuilt here from the fields of the Linux one and
// signed with the same PKCS#8 key, and PKCS#1 v1.5 makes the same bytes.
var PKCS8_PASSWORD = "p\u00e4ssw\u00f6rd";

// Runs f, which must fail with number and a description that opens with
// text (the certificate texts end without a line break of their own).
function checkFailure(name, f, number, text) {
  try {
    f();
  } catch (e) {
    var d = String(e.description);
    if ((e.number >>> 0) !== (number >>> 0)) {
      fail(name, "status " + hex32(e.number) + " [" + firstLine(d) + "], expected " + hex32(number));
    } else if (d.substring(0, text.length) !== text) {
      fail(name, "description [" + d + "], expected [" + text + "]");
    } else {
      ovPassed++;
    }
    return;
  }
  fail(name, "no error, expected " + hex32(number));
}
var WIDE = "h\u00e9llo w\u00f6rld \u4e2d\u6587 \ud83d\ude00";
var h = new ActiveXObject("Orvane.ov_c_Hash");
var ih = new ActiveXObject("Orvane.ov_c_IncrementalHash");
for (var alg = 5; alg <= 8; alg++) {
  (function (alg) {
    check("HashString " + alg + " wide", function () { return h.HashString(alg, WIDE); }, KA("hash." + alg + ".wide"));
    check("incremental " + alg + " wide", function () {
      ih.StartHash(alg);
      ih.AddString(WIDE.substring(0, 5));
      ih.AddBLOB(bytesOf(WIDE.substring(5)));
      return ih.FinishHash();
    }, KA("hash." + alg + ".wide"));
  })(alg);
}

var rsa = new ActiveXObject("Orvane.ov_c_RSAKey");
check("RSA encrypted PKCS#8 import", function () {
  rsa.ImportPrivateKey(0, PKCS8_PASSWORD, KA("modern.rsa.pkcs8.encrypted"));
  return rsa.ExportPublicKey(1, 0, "");
}, KA("modern.rsa.public.der"));

var reference = new ActiveXObject("Orvane.ov_c_Certificate");
check("reference certificate", function () {
  reference.Import(1, "", KA("modern.cert.sha256.der"));
  return reference.signatureAlgorithmName;
}, KA("modern.cert.sha256.name"));
check("reference verifies", function () { return reference.VerifySignature(rsa); }, 1);

var cert = new ActiveXObject("Orvane.ov_c_Certificate");
check("SHA-256 certificate", function () {
  cert.Version = 2;
  cert.serialNumber = reference.serialNumber;
  cert.subjectFDN = reference.subjectFDN;
  cert.issuerFDN = reference.issuerFDN;
  cert.notBefore = reference.notBefore;
  cert.notAfter = reference.notAfter;
  cert.publicKey = rsa;
  cert.Sign(rsa, 6);
  return cert.Export(1, 0, "");
}, KA("modern.cert.sha256.der"));
check("SHA-256 name", function () { return cert.signatureAlgorithmName; }, "sha256WithRSAEncryption");
checkFailure("DSA key refuses SHA-512", function () {
  var dsa = new ActiveXObject("Orvane.ov_c_DSAKey");
  dsa.ImportPrivateKey(0, "", KA("modern.dsa.pkcs8"));
  var c = new ActiveXObject("Orvane.ov_c_Certificate");
  c.publicKey = dsa;
  c.Sign(dsa, 8);
}, 0xC2040411, "Unknown or unsupported hash algorithm.");

// The AES-256 profile, read back by the library: the password reaches both
// as UTF-8 text, also where the system code page is another.
var fso = new ActiveXObject("Scripting.FileSystemObject");
var dir = fso.GetSpecialFolder(2).Path + "\\ov modern js suite";
if (!fso.FolderExists(dir)) fso.CreateFolder(dir);
var p12 = dir + "\\modern.p12";
check("ExportToPKCS12FileAES256", function () {
  cert.ExportToPKCS12FileAES256(p12, 1, PKCS8_PASSWORD, "friendly name", rsa);
  return fso.FileExists(p12);
}, true);
check("AES-256 PKCS#12 read back", function () {
  var other = new ActiveXObject("Orvane.ov_c_Certificate");
  var key = other.ImportFromPKCS12File(p12, PKCS8_PASSWORD);
  return other.sha1Hash + " " + key.ExportPublicKey(1, 0, "");
}, KA("modern.cert.sha256.sha1hash") + " " + KA("modern.rsa.public.der"));
checkFailure("no overwrite", function () { cert.ExportToPKCS12FileAES256(p12, 0, "x", "", rsa); },
             0xC2050206, "Could not open output file.");
checkFailure("key of another certificate", function () {
  var k = new ActiveXObject("Orvane.ov_c_RSAKey");
  k.GenerateKey(65537, 512);
  cert.ExportToPKCS12FileAES256(dir + "\\other.p12", 1, "x", "", k);
}, 0xC204041E, "Could not export certificate.");
fso.DeleteFolder(dir, true);
finish();
