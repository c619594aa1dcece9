' ov_c_PRNGenerator through VBScript: random bytes, seed files of 1024 bytes
' written and read back, seeding from strings and arrays, the collector's
' interval, and the catalogue errors.
On Error Resume Next
Dim g, lib, fso, dir, v
Set g = CreateObject("Orvane.ov_c_PRNGenerator")
CheckNoError "create ov_c_PRNGenerator"
Set lib = CreateObject("Orvane.ov_c_Library")
Set fso = CreateObject("Scripting.FileSystemObject")
v = Empty : v = Len(lib.BLOBToHex(g.GetRandomBytes(100))) : Check "GetRandomBytes 100", v, 200
v = Empty : v = lib.BLOBToHex(g.GetRandomBytes(0)) : Check "GetRandomBytes 0", v, ""
v = g.GetRandomBytes(-1)
CheckError "GetRandomBytes negative", &HC2040001, "Could not allocate array.", _
  "Cov_c_PRNGenerator::sGetRandomBytes()", False
dir = fso.GetSpecialFolder(2).Path
g.SaveToFile dir & "\ov seed.bin"
CheckNoError "SaveToFile"
Check "seed file size", fso.GetFile(dir & "\ov seed.bin").Size, 1024
g.LoadFile dir & "\ov seed.bin"
CheckNoError "LoadFile"
g.LoadFile dir & "\ov missing seed.bin"
CheckError "LoadFile missing", &HC2050205, "Could not open input file.", "Cov_c_PRNGenerator::sLoadFile()", False
g.Seed "some seed text"
CheckNoError "Seed string"
g.Seed BytesOf("seed bytes")
CheckNoError "Seed array"
g.SeedUpdateFrequency = 50
CheckNoError "SeedUpdateFrequency 50"
' Wine's WScript has no Sleep: draw for a while as the collector runs.
Dim i, total
total = 0
For i = 1 To 2000
  total = total + Len(lib.BLOBToHex(g.GetRandomBytes(8)))
Next
Check "bytes while the collector runs", total, 32000
g.SeedUpdateFrequency = 300
CheckNoError "SeedUpdateFrequency back"
fso.DeleteFile dir & "\ov seed.bin"
Finish
