// Shared helpers of the JScript suites; the harness puts this file and
// _known_answers.js in front of every suite. An uncaught exception would end
// cscript silently, so every call runs inside check() or checkError(), and
// the suite ends with finish(), whose marker line the harness requires.
//
// Wine's JScript reads neither bounds nor bytes of a byte array (VBArray
// takes only variant arrays, typeof fails on them), so byte arrays are
// checked through the library's own SHA-1 and built with the NONE cipher,
// whose output is the UTF-16 code units of its text.

var ovSuite = "?";
var ovPassed = 0;
var ovFailed = 0;

function fail(name, detail) {
  ovFailed++;
  WScript.Echo("FAIL " + ovSuite + ": " + name + ": " + detail);
}

function hex32(n) {
  return (n >>> 0).toString(16).toUpperCase();
}

function firstLine(s) {
  return String(s).split(/\r|\n/)[0];
}

// Runs f and compares its result with expected.
function check(name, f, expected) {
  var actual;
  try {
    actual = f();
  } catch (e) {
    fail(name, "error " + hex32(e.number) + " " + firstLine(e.description));
    return;
  }
  if (actual === expected) {
    ovPassed++;
  } else {
    fail(name, "got [" + actual + "], expected [" + expected + "]");
  }
}

// Runs f, which must fail with status number and a description that is text
// (exact) or opens with text and CR LF (a catalogue text, which "System
// error" and "OpenSSL" lines may follow). JScript's error object carries no
// source; the VBScript suites check it.
function checkError(name, f, number, text, exact) {
  try {
    f();
  } catch (e) {
    var d = String(e.description);
    var ok = exact ? d === text : d.substring(0, text.length + 2) === text + "\r\n";
    if ((e.number >>> 0) !== (number >>> 0)) {
      fail(name, "status " + hex32(e.number) + " [" + firstLine(d) + "], expected " + hex32(number));
    } else if (!ok) {
      fail(name, "description [" + d + "], expected [" + text + "]");
    } else {
      ovPassed++;
    }
    return;
  }
  fail(name, "no error, expected " + hex32(number));
}

var ovHasher = new ActiveXObject("Orvane.ov_c_Hash");
function sha1Of(bytes) {
  return ovHasher.HashBLOB(1, bytes);
}

var ovNone = new ActiveXObject("Orvane.ov_c_Cipher");
function bytesOf(text) {
  return ovNone.EncryptString(0, "none", "", text);
}

function finish() {
  WScript.Echo("OV-SUITE " + ovSuite + " passed=" + ovPassed + " failed=" + ovFailed);
}
