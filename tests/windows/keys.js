// The key classes through JScript: RSA signatures and export of a fixed key
// (the Linux build's bytes), PKCS#1 encryption round trips, DSA parameters
// from a fixed seed, DSA signatures, Diffie-Hellman with fixed numbers, and
// the catalogue errors.
function digestHex(text) {
  return new ActiveXObject("Orvane.ov_c_Hash").HashBLOB(1, new ActiveXObject("Orvane.ov_c_Library").HexToBLOB(text));
}
var rsa = new ActiveXObject("Orvane.ov_c_RSAKey");
check("RSA import", function () { rsa.ImportPrivateKey(0, "", KA("rsa.pem")); return rsa.keyType; }, 2);
var ABC_SHA1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
var ABC_MD5 = "900150983CD24FB0D6963F7D28E17F72";
check("RSA sign SHA-1", function () { return rsa.Sign(42, ABC_SHA1); }, KA("rsa.sign.sha1.abc"));
check("RSA sign MD5", function () { return rsa.Sign(8, ABC_MD5); }, KA("rsa.sign.md5.abc"));
check("RSA verify", function () { return rsa.Verify(42, ABC_SHA1, KA("rsa.sign.sha1.abc")); }, true);
check("RSA verify other digest", function () { return rsa.Verify(42, ABC_SHA1.replace("A9", "B9"), KA("rsa.sign.sha1.abc")); },
      false);
check("RSA public DER", function () { return rsa.ExportPublicKey(1, 0, ""); }, KA("rsa.public.der"));
check("RSA private DER", function () { return rsa.ExportPrivateKey(1, 0, ""); }, KA("rsa.private.der"));
check("RSA maxEncryptSize", function () { return rsa.maxEncryptSize; }, 53);
check("RSA encrypt round trip", function () { return rsa.PrivateDecrypt(rsa.PublicEncrypt("00FF10AB")); }, "00FF10AB");
check("RSA private encrypt round trip", function () { return rsa.PublicDecrypt(rsa.PrivateEncrypt("CAFE")); }, "CAFE");
check("RSA encrypted PEM round trip", function () {
  var pem = rsa.ExportPrivateKey(0, 19, "pem pass");
  var other = new ActiveXObject("Orvane.ov_c_RSAKey");
  other.ImportPrivateKey(0, "pem pass", pem);
  return other.ExportPublicKey(1, 0, "");
}, KA("rsa.public.der"));
check("RSA public import", function () {
  var pub = new ActiveXObject("Orvane.ov_c_RSAKey");
  pub.ImportPublicKey(1, "", KA("rsa.public.der"));
  return pub.Verify(42, ABC_SHA1, KA("rsa.sign.sha1.abc"));
}, true);
check("RSA generate", function () {
  var k = new ActiveXObject("Orvane.ov_c_RSAKey");
  k.GenerateKey(65537, 512);
  return k.Verify(42, ABC_SHA1, k.Sign(42, ABC_SHA1));
}, true);
checkError("RSA sign without key", function () { new ActiveXObject("Orvane.ov_c_RSAKey").Sign(42, ABC_SHA1); },
           0xC2050355, "Private key has not been initialised. ", false);
checkError("RSA odd digest", function () { rsa.Sign(42, "ABC"); },
           0xC2050346, "Invalid hexadecimal string was supplied, it must have even length. ", false);

var dsa = new ActiveXObject("Orvane.ov_c_DSAKey");
// OpenSSL draws a fresh seed whenever the given one yields no prime, so the
// parameters are checked by their sizes, not their values.
check("DSA parameters", function () {
  dsa.GenerateParameters(512, "00112233445566778899AABBCCDDEEFF00112233");
  return dsa.p.length + "/" + dsa.q.length + "/" + (dsa.g.length > 0);
}, "128/40/true");
check("DSA sign and verify", function () {
  dsa.GenerateKey();
  var s = dsa.Sign(ABC_SHA1);
  return dsa.Verify(ABC_SHA1, s) && !dsa.Verify(ABC_SHA1.replace("A9", "B9"), s);
}, true);
check("DSA export and import", function () {
  var other = new ActiveXObject("Orvane.ov_c_DSAKey");
  other.ImportPublicKey(1, "", dsa.ExportPublicKey(1, 0, ""));
  return other.Verify(ABC_SHA1, dsa.Sign(ABC_SHA1));
}, true);
checkError("DSA key without parameters", function () { new ActiveXObject("Orvane.ov_c_DSAKey").GenerateKey(); },
           0xC2050331, "You must initialise DSA key before calling this method. ", false);

var dh = new ActiveXObject("Orvane.ov_c_DHKey");
check("DH public key", function () {
  dh.prime = KA("dh.prime");
  dh.generator = "2";
  dh.privateKey = "0123456789ABCDEF";
  dh.GenerateKey();
  return dh.publicKey;
}, KA("dh.public"));
check("DH shared secret", function () {
  var peer = new ActiveXObject("Orvane.ov_c_DHKey");
  peer.prime = KA("dh.prime");
  peer.generator = "2";
  peer.privateKey = "1111";
  peer.GenerateKey();
  return dh.ComputeSessionKey(peer.publicKey) + "/" + peer.ComputeSessionKey(dh.publicKey);
}, KA("dh.session") + "/" + KA("dh.session"));
checkError("DH key without parameters", function () { new ActiveXObject("Orvane.ov_c_DHKey").GenerateKey(); },
           0xC2050301, "Key parameters have not been properly initialised. ", false);
finish();
