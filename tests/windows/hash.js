// ov_c_Hash and ov_c_IncrementalHash through JScript: digests of text with
// code units beyond ASCII (surrogate pairs included), of byte arrays, and
// the string-table errors.
var E_INVALIDARG = 0x80070057;
var h = new ActiveXObject("Orvane.ov_c_Hash");
var ih = new ActiveXObject("Orvane.ov_c_IncrementalHash");
var WIDE = "h\u00e9llo w\u00f6rld \u4e2d\u6587 \ud83d\ude00";
var TEXT = "The quick brown fox jumps over the lazy dog";

for (var alg = 0; alg <= 4; alg++) {
  (function (alg) {
    check("HashString " + alg + " wide", function () { return h.HashString(alg, WIDE); }, KA("hash." + alg + ".wide"));
    check("HashString " + alg + " text", function () { return h.HashString(alg, TEXT); }, KA("hash." + alg + ".text"));
    check("HashBLOB " + alg, function () { return h.HashBLOB(alg, bytesOf("Orvane byte array 0123456789")); },
          KA("hashblob." + alg));
    check("incremental " + alg, function () {
      ih.StartHash(alg);
      ih.AddString(WIDE.substring(0, 5));
      ih.AddBLOB(bytesOf(WIDE.substring(5, 14)));
      ih.AddString(WIDE.substring(14));
      return ih.FinishHash();
    }, KA("hash." + alg + ".wide"));
  })(alg);
}
// A lone surrogate is hashed as the code unit it is.
check("lone surrogate", function () { return h.HashString(1, "\ud800"); },
      h.HashBLOB(1, bytesOf("\ud800")));
check("restart discards", function () {
  ih.StartHash(1); ih.AddString("x"); ih.StartHash(3); ih.AddString("abc"); return ih.FinishHash();
}, KA("hash.3.abc"));

checkError("unknown algorithm", function () { h.HashString(9, "abc"); }, E_INVALIDARG,
           "Hash: unsupported algorithm speciifed.", true);
checkError("empty string", function () { h.HashString(1, ""); }, E_INVALIDARG,
           "Hash::HashString: input parameter is an empty string. ", true);
checkError("number for array", function () { h.HashBLOB(1, 42); }, E_INVALIDARG,
           "Hash::HashBLOB unsupported array type. Only arrays of primitive types are supported (int, byte, float, etc.)",
           true);
checkError("AddString before StartHash", function () { new ActiveXObject("Orvane.ov_c_IncrementalHash").AddString("x"); },
           0x8000FFFF, "IncrementalHash: no hash is running. Call StartHash first. ", true);

finish();
