' Shared helpers of the VBScript suites; the harness puts this file and
' _known_answers.vbs in front of every suite. A suite runs under
' "On Error Resume Next" (an uncaught error would end cscript silently), checks
' Err itself after each call, and ends with Finish, whose marker line the
' harness requires.
'
' Wine's VBScript cannot read the bounds or bytes of a byte array (LBound,
' UBound, LenB and MidB take only variant arrays there), so byte arrays are
' checked through the library's own SHA-1 (ov_c_Hash, itself checked against
' known answers) and built with the NONE cipher, whose output is the UTF-16
' code units of its text.

On Error Resume Next
Dim ovSuite, ovPassed, ovFailed
ovPassed = 0
ovFailed = 0

Sub ovPass()
  ovPassed = ovPassed + 1
End Sub

' Helper parameters carry an ov_ prefix: Wine's VBScript resolves a name to a
' suite's global of the same name before a parameter.
Sub Fail(ov_name, ov_detail)
  ovFailed = ovFailed + 1
  WScript.Echo "FAIL " & ovSuite & ": " & ov_name & ": " & ov_detail
End Sub

' The text of s up to its first line break.
Function FirstLine(ov_s)
  Dim ov_i
  FirstLine = ov_s
  ov_i = InStr(ov_s, vbCr)
  If ov_i = 0 Then ov_i = InStr(ov_s, vbLf)
  If ov_i > 0 Then FirstLine = Left(ov_s, ov_i - 1)
End Function

Function ErrText()
  ErrText = "error " & Hex(Err.Number) & " " & FirstLine(Err.Description)
End Function

' Compares after a call that must have succeeded; clears Err.
Sub Check(ov_name, ov_actual, ov_expected)
  If Err.Number <> 0 Then
    Fail ov_name, ErrText()
  ElseIf ov_actual = ov_expected Then
    ovPass
  Else
    Fail ov_name, "got [" & ov_actual & "], expected [" & ov_expected & "]"
  End If
  Err.Clear
End Sub

Sub CheckTrue(ov_name, ov_condition)
  Check ov_name, ov_condition, True
End Sub

Sub CheckNoError(ov_name)
  Check ov_name, 0, 0
End Sub

' The status of the last call as a number, clearing it: for calls whose
' refusal comes from the script engine rather than a description.
Function TakeErr()
  TakeErr = Err.Number
  Err.Clear
End Function

' After a call that must have failed: the status code, the description and
' the source. A catalogue text is followed by CR LF and maybe a "System
' error" and "OpenSSL" lines; exact is False for those, and the text must
' then open the description, followed by the line break.
Sub CheckError(ov_name, ov_number, ov_text, ov_source, ov_exact)
  Dim ov_ok, ov_description
  ov_description = Err.Description
  If ov_exact Then
    ov_ok = (ov_description = ov_text)
  Else
    ov_ok = (Left(ov_description, Len(ov_text) + 2) = ov_text & vbCrLf)
  End If
  If Err.Number <> ov_number Then
    Fail ov_name, "status " & Hex(Err.Number) & " [" & FirstLine(ov_description) & "], expected " & Hex(ov_number)
  ElseIf Not ov_ok Then
    Fail ov_name, "description [" & ov_description & "], expected [" & ov_text & "]"
  ElseIf Err.Source <> ov_source Then
    Fail ov_name, "source [" & Err.Source & "], expected [" & ov_source & "]"
  Else
    ovPass
  End If
  Err.Clear
End Sub

' A byte array's SHA-1, as upper-case hexadecimal text.
Dim ovHasher
Function Sha1Of(ov_bytes)
  If IsEmpty(ovHasher) Then Set ovHasher = CreateObject("Orvane.ov_c_Hash")
  Sha1Of = ovHasher.HashBLOB(1, ov_bytes)
End Function

' The UTF-16 code units of text as a byte array (the NONE cipher).
Dim ovNone
Function BytesOf(ov_text)
  If IsEmpty(ovNone) Then Set ovNone = CreateObject("Orvane.ov_c_Cipher")
  BytesOf = ovNone.EncryptString(0, "none", "", ov_text)
End Function

Sub Finish()
  WScript.Echo "OV-SUITE " & ovSuite & " passed=" & ovPassed & " failed=" & ovFailed
End Sub
