// ov_c_IncrementalCipher through JScript: data in pieces gives the one-shot
// cipher text, raw keys give openssl's cipher text, and the state checks
// report their catalogue codes. Pieces are joined by hashing them in order
// with ov_c_IncrementalHash (Wine's JScript cannot join byte arrays).
var PASS = "OrvaneLib pass phrase";
var SALT = "salt1234salt5678";
var FOX = "The quick brown fox jumps over the lazy dog";
var one = new ActiveXObject("Orvane.ov_c_Cipher");
var ih = new ActiveXObject("Orvane.ov_c_IncrementalHash");

var ALGS = [1, 2, 4, 16, 17, 19, 35, 52, 56, 60, 64, 66, 80, 82, 96, 104, 257];
function piecesSha1(start, pieces) {
  var ic = new ActiveXObject("Orvane.ov_c_IncrementalCipher");
  start(ic);
  ih.StartHash(1);
  for (var i = 0; i < pieces.length; i++) ih.AddBLOB(ic.EncryptString(pieces[i]));
  ih.AddBLOB(ic.FinishEncrypt());
  return ih.FinishHash();
}
for (var i = 0; i < ALGS.length; i++) {
  (function (alg) {
    check("pieces " + alg, function () {
      return piecesSha1(function (ic) { ic.StartEncrypt(alg, PASS, SALT); },
                        [FOX.substring(0, 3), "", FOX.substring(3, 20), FOX.substring(20)]);
    }, KA("cipher." + alg + ".sha1"));
    check("decrypt pieces " + alg, function () {
      var ic = new ActiveXObject("Orvane.ov_c_IncrementalCipher");
      ic.StartDecrypt(alg, PASS, SALT);
      var text = ic.DecryptString(one.EncryptString(alg, PASS, SALT, FOX));
      return text + ic.FinishDecryptString();
    }, FOX);
  })(ALGS[i]);
}
check("raw key and IV", function () {
  return piecesSha1(function (ic) { ic.StartEncryptRaw(19, "0123456789ABCDEFFEDCBA9876543210", "1122334455667788"); },
                    [FOX.substring(0, 10), FOX.substring(10)]);
}, KA("raw.19.sha1"));
check("one-shot string with wide code units", function () {
  var wide = "h\u00e9llo \ud83d\ude00";
  return one.DecryptString(80, PASS, SALT, one.EncryptString(80, PASS, SALT, wide)) === wide;
}, true);

var SRC = "Iov_c_IncrementalCipherImpl";
checkError("not initialised", function () { new ActiveXObject("Orvane.ov_c_IncrementalCipher").EncryptBLOB(bytesOf("x")); },
           0xC204010A, "Cipher object has not been initialised.", false);
checkError("started twice", function () {
  var ic = new ActiveXObject("Orvane.ov_c_IncrementalCipher");
  ic.StartEncrypt(19, PASS, SALT);
  ic.StartEncrypt(19, PASS, SALT);
}, 0xC204010D, "Cipher object has already been initialised, close it first.", false);
checkError("finish decrypting while encrypting", function () {
  var ic = new ActiveXObject("Orvane.ov_c_IncrementalCipher");
  ic.StartEncrypt(19, PASS, SALT);
  ic.FinishDecryptBLOB();
}, 0xC204010C, "Cannot perform this operation when in encrypting mode.", false);
checkError("wrong padding", function () {
  var ic = new ActiveXObject("Orvane.ov_c_IncrementalCipher");
  ic.StartDecrypt(19, "another pass phrase", SALT);
  ic.DecryptBLOB(one.EncryptString(19, PASS, SALT, FOX));
  ic.FinishDecryptBLOB();
}, 0xC2040111, "Could not encrypt/decrypt final block. Padding is not correct. Corrupted cipher text.", false);
checkError("unknown algorithm", function () { one.EncryptString(200, PASS, SALT, "x"); },
           0xC2050101, "Unknown algorithm was specified.", false);
finish();
