; The setup program of OrvaneLib, made with NSIS (makensis runs on Linux).
;
; It installs the 64-bit OrvaneLib.dll under Program Files\OrvaneLib and the
; 32-bit one under Program Files (x86)\OrvaneLib (on 32-bit Windows only the
; 32-bit one, under Program Files\OrvaneLib), registers each with the
; regsvr32 of its own side (each DLL's own DllRegisterServer, in its own
; registry view), installs the command-line tool orvane.exe when the build
; has one (its folder on the user's PATH on request), and writes the
; standard uninstall entry. A previous installation, of any version, is
; uninstalled first, so installing over it replaces it and installing the
; same version twice is harmless.
;
; Silent use: setup.exe /S [/ADDTOPATH] [/D=folder of the 64-bit DLL]
;             uninstall.exe /S
;
; scripts/windows/build-installer.sh calls makensis with the defines:
;   VERSION     the product version (the repository's VERSION file)
;   VI_VERSION  the same as four numbers, for the version resource
;   DLL64 DLL32 the two built DLLs
;   OUTFILE     the setup program to write
;   ORVANE_EXE  optional: the built command-line tool
Unicode true
!include LogicLib.nsh
!include Sections.nsh
!include x64.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh

!ifndef VERSION | VI_VERSION | DLL64 | DLL32 | OUTFILE
  !error "makensis needs -DVERSION -DVI_VERSION -DDLL64 -DDLL32 -DOUTFILE (scripts/windows/build-installer.sh)"
!endif

!define PRODUCT "OrvaneLib"
!define PUBLISHER "OrvaneLib project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The folder of the 32-bit DLL: beside the 64-bit one's under Program Files
; (x86), or the install folder itself on 32-bit Windows.
Var Dir32

; regsvr32 of one side on a DLL (ARGS: "/s" or "/s /u"). The installer is a
; 32-bit program: the 64-bit regsvr32 is reached with the file-system
; redirection off, the 32-bit one through it.
!macro RegSvr BITS ARGS DLL RESULT
  ${If} ${BITS} == 64
    ${DisableX64FSRedirection}
  ${EndIf}
  ClearErrors
  ExecWait '"$SYSDIR\regsvr32.exe" ${ARGS} "${DLL}"' ${RESULT}
  ${If} ${Errors}
    StrCpy ${RESULT} "not run"
  ${EndIf}
  ${If} ${BITS} == 64
    ${EnableX64FSRedirection}
  ${EndIf}
!macroend

!macro SetSides
  ${If} ${RunningX64}
    SetRegView 64
    StrCpy $Dir32 "$PROGRAMFILES32\${PRODUCT}"
  ${Else}
    StrCpy $Dir32 "$INSTDIR"
  ${EndIf}
!macroend

Section "-Previous installation"
  !insertmacro SetSides
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the installation in $0"
    ; _? runs the uninstaller in place and waits for it.
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}
SectionEnd

Section "${PRODUCT} components (required)" SecMain
  SectionIn RO
  ${If} ${RunningX64}
    SetOutPath "$INSTDIR"
    File "/oname=OrvaneLib.dll" "${DLL64}"
    !insertmacro RegSvr 64 "/s" "$INSTDIR\OrvaneLib.dll" $0
    ${If} $0 != 0
      SetErrorLevel 2
      MessageBox MB_ICONSTOP "regsvr32 could not register $INSTDIR\OrvaneLib.dll ($0)." /SD IDOK
      Abort
    ${EndIf}
  ${EndIf}
  SetOutPath "$Dir32"
  File "/oname=OrvaneLib.dll" "${DLL32}"
  !insertmacro RegSvr 32 "/s" "$Dir32\OrvaneLib.dll" $0
  ${If} $0 != 0
    SetErrorLevel 2
    MessageBox MB_ICONSTOP "regsvr32 could not register $Dir32\OrvaneLib.dll ($0)." /SD IDOK
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!ifdef ORVANE_EXE
${StrLoc}
${UnStrRep}

Section "Command-line tool (orvane.exe)" SecTool
  SetOutPath "$INSTDIR"
  File "/oname=orvane.exe" "${ORVANE_EXE}"
SectionEnd

Section /o "Add the command-line tool's folder to my PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${StrLoc} $1 ";$0;" ";$INSTDIR;" ">"
  ${If} $1 == ""
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKCU "Environment" "Path" "$0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "PathAdded" 1
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd
!endif

; The size the program list shows, in KiB, once every file is in place.
Section "-Size"
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${If} $Dir32 != $INSTDIR
    ${GetSize} "$Dir32" "/S=0K" $1 $2 $3
    IntOp $0 $0 + $1
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; After the sections, whose index defines it uses.
Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
!ifdef ORVANE_EXE
    !insertmacro SelectSection ${SecPath}
!endif
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro SetSides
FunctionEnd

Section "Uninstall"
  ${If} ${RunningX64}
  ${AndIf} ${FileExists} "$INSTDIR\OrvaneLib.dll"
    !insertmacro RegSvr 64 "/s /u" "$INSTDIR\OrvaneLib.dll" $0
    DetailPrint "regsvr32 /u $INSTDIR\OrvaneLib.dll: $0"
    Delete "$INSTDIR\OrvaneLib.dll"
  ${EndIf}
  ${If} ${FileExists} "$Dir32\OrvaneLib.dll"
    !insertmacro RegSvr 32 "/s /u" "$Dir32\OrvaneLib.dll" $0
    DetailPrint "regsvr32 /u $Dir32\OrvaneLib.dll: $0"
    Delete "$Dir32\OrvaneLib.dll"
  ${EndIf}
  RMDir "$Dir32"
!ifdef ORVANE_EXE
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "PathAdded"
  ${If} $0 == 1
    ReadRegStr $0 HKCU "Environment" "Path"
    ${UnStrRep} $0 ";$0;" ";$INSTDIR;" ";"
    ; Drop the separators added around it.
    StrCpy $0 $0 "" 1
    StrCpy $0 $0 -1
    WriteRegExpandStr HKCU "Environment" "Path" "$0"
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
  Delete "$INSTDIR\orvane.exe"
!endif
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
