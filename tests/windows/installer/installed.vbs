' After the setup program ran: its uninstall entry, as the system's program
' list reads it (the 64-bit view on 64-bit Windows). Arguments: the expected
' version, the install folder, the 32-bit DLL's folder, and "tool" when
' orvane.exe was installed with its folder on the user's PATH.
On Error Resume Next
Dim sh, fso, key, version, folder, uninstaller, size, path
Set sh = CreateObject("WScript.Shell")
Set fso = CreateObject("Scripting.FileSystemObject")
CheckNoError "shell objects"
version = WScript.Arguments(0)
folder = WScript.Arguments(1)
key = "HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvaneLib\"
Check "DisplayName", sh.RegRead(key & "DisplayName"), "OrvaneLib"
Check "DisplayVersion", sh.RegRead(key & "DisplayVersion"), version
Check "Publisher", sh.RegRead(key & "Publisher"), "OrvaneLib project"
Check "InstallLocation", sh.RegRead(key & "InstallLocation"), folder
uninstaller = folder & "\uninstall.exe"
Check "UninstallString", sh.RegRead(key & "UninstallString"), """" & uninstaller & """"
Check "QuietUninstallString", sh.RegRead(key & "QuietUninstallString"), """" & uninstaller & """ /S"
CheckTrue "uninstaller present", fso.FileExists(uninstaller)
' The size in KiB covers at least both DLLs.
size = sh.RegRead(key & "EstimatedSize")
CheckTrue "EstimatedSize " & size, size * 1024 >= fso.GetFile(folder & "\OrvaneLib.dll").Size + _
  fso.GetFile(WScript.Arguments(2) & "\OrvaneLib.dll").Size
Check "NoModify", sh.RegRead(key & "NoModify"), 1
If WScript.Arguments.Count > 3 Then
  CheckTrue "orvane.exe", fso.FileExists(folder & "\orvane.exe")
  path = sh.RegRead("HKCU\Environment\Path")
  CheckTrue "user PATH [" & path & "]", InStr(";" & LCase(path) & ";", ";" & LCase(folder) & ";") > 0
End If
Finish
