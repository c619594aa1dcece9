' The entries regsvr32 wrote through DllRegisterServer, read back from the
' registry of this side (64-bit or 32-bit view), for every class of the class
' table, and creation by ProgID and by version-independent ProgID. The module
' path is argument 0 (run-suites.sh gives one with a blank and a single
' quote, which the registry script quotes), the side's platform name (win64
' or win32) argument 2.
On Error Resume Next
Dim sh, module, platform, classes, i, name, clsid, ti, o
Set sh = CreateObject("WScript.Shell")
CheckNoError "WScript.Shell"
module = WScript.Arguments(0)
platform = WScript.Arguments(2)
' This script runs on the side it tests: a 32-bit cscript for win32.
Check "side", sh.ExpandEnvironmentStrings("%PROCESSOR_ARCHITECTURE%") = "x86", platform = "win32"

classes = Array("ov_c_Library", "Apartment", "ov_c_Hash", "Apartment", "ov_c_Cipher", "Apartment", _
  "ov_c_IncrementalCipher", "Apartment", "ov_c_IncrementalHash", "Apartment", "ov_c_PRNGenerator", "Apartment", _
  "ov_c_DHKey", "Apartment", "ov_c_Stream", "Both", "ov_c_DSAKey", "Apartment", "ov_c_RSAKey", "Apartment", _
  "ov_c_Certificate", "Apartment")
Const LIBID = "{58E9345F-F1A4-4F7D-AC64-D70EA974B336}"
For i = 0 To 20 Step 2
  name = classes(i)
  Check name & " description", sh.RegRead("HKCR\Orvane." & name & ".1\"), name & " Class"
  clsid = Empty : clsid = sh.RegRead("HKCR\Orvane." & name & ".1\CLSID\")
  CheckTrue name & " CLSID form", Len(clsid) = 38 And Left(clsid, 1) = "{" And UCase(clsid) = clsid
  Check name & " independent", sh.RegRead("HKCR\Orvane." & name & "\"), name & " Class"
  Check name & " independent CLSID", sh.RegRead("HKCR\Orvane." & name & "\CLSID\"), clsid
  Check name & " CurVer", sh.RegRead("HKCR\Orvane." & name & "\CurVer\"), "Orvane." & name & ".1"
  Check name & " class key", sh.RegRead("HKCR\CLSID\" & clsid & "\"), name & " Class"
  Check name & " ProgID", sh.RegRead("HKCR\CLSID\" & clsid & "\ProgID\"), "Orvane." & name & ".1"
  Check name & " VersionIndependentProgID", sh.RegRead("HKCR\CLSID\" & clsid & "\VersionIndependentProgID\"), _
    "Orvane." & name
  Check name & " InprocServer32", LCase(sh.RegRead("HKCR\CLSID\" & clsid & "\InprocServer32\")), LCase(module)
  Check name & " ThreadingModel", sh.RegRead("HKCR\CLSID\" & clsid & "\InprocServer32\ThreadingModel"), classes(i + 1)
  Check name & " TypeLib", sh.RegRead("HKCR\CLSID\" & clsid & "\TypeLib\"), LIBID
Next
' The type library registration (RegisterTypeLib) points at the module,
' under the side's platform key.
Check "typelib " & platform, LCase(sh.RegRead("HKCR\TypeLib\" & LIBID & "\1.0\0\" & platform & "\")), LCase(module)

' Creation by both names: every class is there.
For i = 0 To 20 Step 2
  name = classes(i)
  ' Wine's TypeName crashes on Nothing: a failed creation is told by Is.
  Set o = Nothing
  Set o = CreateObject("Orvane." & name)
  CheckTrue name & " by ProgID", Not (o Is Nothing)
  Set o = Nothing
  Set o = CreateObject("Orvane." & name & ".1")
  CheckTrue name & " by versioned ProgID", Not (o Is Nothing)
Next
Finish
