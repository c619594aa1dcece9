' ov_c_Stream through VBScript: a declared object whose every method accepts
' its arguments and succeeds without effect.
On Error Resume Next
Dim s, v
Set s = CreateObject("Orvane.ov_c_Stream")
CheckNoError "create ov_c_Stream"
s.OpenFile 19, "pass", "saltsalt", "C:\no such folder\file.bin", 5
CheckNoError "OpenFile"
s.Open 19, "pass", "saltsalt", 1
CheckNoError "Open"
s.Write "a value"
CheckNoError "Write"
s.Read v
CheckNoError "Read"
s.Flush
CheckNoError "Flush"
s.Close
CheckNoError "Close"
Set s = CreateObject("Orvane.ov_c_Stream.1")
CheckNoError "create by versioned ProgID"
Finish
