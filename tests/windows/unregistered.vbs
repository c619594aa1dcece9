' After regsvr32 /u: DllUnregisterServer removed the three keys of every
' class and the type library's registration (argument 2 names the side's
' platform key, win64 or win32) in this side's view; HKCR\CLSID stays.
On Error Resume Next
Dim sh, v, o, names, n
' Creating a class by ProgID still works, so HKCR\CLSID is there.
Set sh = CreateObject("WScript.Shell")
CheckNoError "WScript.Shell"
names = Array("ov_c_Library", "ov_c_Hash", "ov_c_Cipher", "ov_c_IncrementalCipher", "ov_c_IncrementalHash", _
  "ov_c_PRNGenerator", "ov_c_DHKey", "ov_c_Stream", "ov_c_DSAKey", "ov_c_RSAKey", "ov_c_Certificate")
For Each n In names
  v = sh.RegRead("HKCR\Orvane." & n & ".1\")
  CheckTrue n & " ProgID gone", TakeErr() <> 0
  v = sh.RegRead("HKCR\Orvane." & n & "\")
  CheckTrue n & " independent ProgID gone", TakeErr() <> 0
  Set o = CreateObject("Orvane." & n)
  Check n & " not creatable", TakeErr(), 429
Next
v = sh.RegRead("HKCR\TypeLib\{58E9345F-F1A4-4F7D-AC64-D70EA974B336}\1.0\0\" & WScript.Arguments(2) & "\")
CheckTrue "type library gone", TakeErr() <> 0
Finish
