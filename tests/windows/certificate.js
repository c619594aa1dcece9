// ov_c_Certificate through JScript, in the idioms JScript allows: names
// from Scripting.Dictionary's Items() (the variant array JScript can make),
// dates as day numbers, the public key by plain assignment, extensions read
// back through a VBScript helper (JScript passes no references, so it cannot
// receive out-parameters), signed, exported and moved through a PKCS#12
// file, with the Linux build's bytes. Argument 2 is the side's platform name.
var SERIAL = "1234567890123456789";
// Automation dates: days since 30 December 1899, the time of day as the fraction.
function automationDate(y, mo, d, h, mi, s) {
  return (Date.UTC(y, mo - 1, d, h, mi, s) - Date.UTC(1899, 11, 30)) / 86400000;
}
var NOT_BEFORE = automationDate(2001, 7, 1, 13, 5, 9);
var NOT_AFTER = automationDate(2031, 7, 1, 0, 0, 0);
// What a date property reads back as, in milliseconds since 1970 (the
// harness runs Wine with TZ=UTC, so JScript's local time is UTC).
function millis(date) {
  return new Date(date).getTime();
}

function names() {
  var d = new ActiveXObject("Scripting.Dictionary");
  for (var i = 0; i < arguments.length; i++) d.Add(i, arguments[i]);
  return d.Items();
}

// ExtGetAt(i, name, value) through VBScript, as one "name=value/critical" text.
var helper = new ActiveXObject("MSScriptControl.ScriptControl");
helper.Language = "VBScript";
helper.AddCode("Function ExtAt(c, i)\r\n  Dim n, v, f\r\n  f = c.ExtGetAt(i, n, v)\r\n" +
               "  ExtAt = n & \"=\" & v & \"/\" & f\r\nEnd Function\r\n");
var helperCerts = 0;
function extAt(cert, i) {
  // ScriptControl's Run takes no arguments under Wine: the object goes in by name.
  var name = "cert" + helperCerts++;
  helper.AddObject(name, cert);
  return helper.Eval("ExtAt(" + name + ", " + i + ")");
}

function addExtensions(cert) {
  cert.ExtAdd("basicConstraints", "CA:TRUE", 1);
  cert.ExtAdd("X509v3 Key Usage", "digitalSignature,keyEncipherment", 0);
  cert.ExtAdd("1.2.3.4", "abc", 0);
  return cert.ExtGetCount();
}

function checkExtensions(what, cert) {
  check(what + " ExtGetCount", function () { return cert.ExtGetCount(); }, 3);
  for (var i = 0; i < 3; i++) {
    check(what + " ExtGetAt " + i, function () { return extAt(cert, i); }, KA("cert.ext." + i));
  }
}

var key = new ActiveXObject("Orvane.ov_c_RSAKey");
check("RSA key", function () { key.ImportPrivateKey(0, "", KA("rsa.pem")); return key.keyType; }, 2);

var cert = new ActiveXObject("Orvane.ov_c_Certificate");
check("Version", function () { cert.Version = 2; return cert.Version; }, 2);
check("serialNumber", function () { cert.serialNumber = SERIAL; return cert.serialNumber; }, SERIAL);
check("notBefore", function () { cert.notBefore = NOT_BEFORE; return millis(cert.notBefore); },
      Date.UTC(2001, 6, 1, 13, 5, 9));
check("notAfter", function () { cert.notAfter = NOT_AFTER; return millis(cert.notAfter); }, Date.UTC(2031, 6, 1));
check("subjectFDN from Dictionary Items", function () {
  cert.subjectFDN = names("CN", "Alice", "O", "Example", "C", "AU");
  return true;
}, true);
check("issuerFDN", function () { cert.issuerFDN = names("CN", "Alice", "O", "Example", "C", "AU"); return true; }, true);
check("publicKey", function () { cert.publicKey = key; return cert.publicKey.ExportPublicKey(1, 0, ""); },
      KA("rsa.public.der"));
check("ExtAdd", function () { return addExtensions(cert); }, 3);
checkExtensions("built", cert);

var NAME_REFUSED = "Invalid argument type for name parameter. It can only be a variant, containing array of even " +
                   "lenght of strings of key-value pairs.";
checkError("name with a number", function () { cert.subjectFDN = names("CN", 5); }, 0xC2040404, NAME_REFUSED, false);
checkError("name of odd length", function () { cert.subjectFDN = names("CN", "Alice", "O"); }, 0xC2040404,
           NAME_REFUSED, false);
// A JScript array is an object, not an array of strings.
checkError("JScript array", function () { cert.subjectFDN = ["CN", "Alice"]; }, 0xC2040404, NAME_REFUSED, false);

check("Sign", function () { cert.Sign(key, 1); return cert.Export(1, 0, ""); }, KA("cert.der"));
check("PEM", function () { return cert.Export(0, 0, ""); }, KA("cert.pem"));
check("sha1Hash", function () { return cert.sha1Hash; }, KA("cert.sha1"));
check("signatureAlgorithmName", function () { return cert.signatureAlgorithmName; }, KA("cert.sigalg"));
check("VerifySignature", function () { return cert.VerifySignature(key); }, 1);
checkError("put after Sign", function () { cert.serialNumber = "5"; }, 0xC204041A,
           "Certificate has already been signed and cannot be modified any further.", true);

var p12 = "C:\\ovtests\\certificate-js-" + WScript.Arguments(2) + ".p12";
check("PKCS#12 round trip", function () {
  cert.ExportToPKCS12File(p12, 1, "p12 pass", "Alice", key);
  var other = new ActiveXObject("Orvane.ov_c_Certificate");
  var k = other.ImportFromPKCS12File(p12, "p12 pass");
  return other.Export(1, 0, "") + " " + k.ExportPrivateKey(1, 0, "");
}, KA("cert.der") + " " + KA("rsa.private.der"));

var copy = new ActiveXObject("Orvane.ov_c_Certificate");
check("Import DER", function () { copy.Import(1, "", KA("cert.der")); return copy.sha1Hash; }, KA("cert.sha1"));
check("imported fields", function () {
  return copy.Version + " " + copy.serialNumber + " " + millis(copy.notBefore) + " " + copy.VerifySignature(key);
}, "2 " + SERIAL + " " + Date.UTC(2001, 6, 1, 13, 5, 9) + " 1");
checkExtensions("imported", copy);
check("Import PEM", function () { copy.Import(0, "", KA("cert.pem")); return copy.Export(1, 0, ""); }, KA("cert.der"));
finish();
