; The Windows installer, setup.exe: built by scripts/build-win with NSIS's makensis
; (win/BUILDING.md). It installs the portable zip's files into a folder the user chooses,
; a Start menu entry that opens the panel on the board's COM port (chosen here, from the
; ports Windows lists), an uninstaller and its entry in "Apps & features".
;
; makensis -DVERSION=1.0.0 -DSTAGE=<the zip's folder> -DFILES=<files.nsh>
;          -DOUTFILE=<setup.exe> -DICON=<pinvista.ico> win/pinvista.nsi
; FILES lists the staged files (scripts/build-win writes it): lines of
; "!insertmacro PvFile <folder below $INSTDIR, or .> <name>", so that the uninstaller
; removes exactly what was installed.
;
; Command line (NSIS's own /S and /D= besides): /PORT=COMn chooses the port without asking.
; Exit status: 0 installed; 1 cancelled; 2 failed (the reason in a message box, or on the
; standard error when there is one, e.g. redirected: setup.exe /S ... 2>err.txt).

Unicode true
; The 64-bit stubs: the program is 64-bit, and a 32-bit installer would see the 32-bit
; views of Program Files and of the registry.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all

!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\pinvista"
!define SERIALCOMM "HARDWARE\DEVICEMAP\SERIALCOMM"
!define DEFAULT_PORT "COM3"
!define PUBLISHER "The pinvista developers"
!define LINK "$SMPROGRAMS\pinvista.lnk"

Name "pinvista ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\pinvista"
; Installing again offers the folder of the copy already there.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "pinvista ${VERSION}"
ShowInstDetails show
ShowUninstDetails show
AllowSkipFiles off

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "pinvista"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "pinvista ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}. GNU GPL version 3 or later."

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

Var Port          ; the port the Start menu entry opens: COMn
Var PortBox       ; its box on the port page
Var Made          ; the first folder of $INSTDIR's path that this install made, or ""

!insertmacro MUI_PAGE_DIRECTORY
Page custom PortPage PortPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; ---- messages ------------------------------------------------------------------------
; Fail: the reason, where the user sees it (a message box; in silent mode none shows, so
; the standard error too, when the installer has one), then the end with status 2.
!macro PvFail text
  Push "${text}"
  Call PvReport
  SetErrorLevel 2
  Quit
!macroend
Function PvReport
  Exch $0
  Push $1
  System::Call 'kernel32::GetStdHandle(i -12) i .r1'
  ${If} $1 <> 0
  ${AndIf} $1 <> -1
    FileWrite $1 "pinvista setup: $0$\r$\n"
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
  Pop $1
  Pop $0
FunctionEnd

; ---- the port ------------------------------------------------------------------------
; PvCheckPort: $0 a port name; on return $1 the name as "COMn" and $2 its number n, or
; both "" when $0 is no such name.
Function PvCheckPort
  Push $3
  StrCpy $1 ""
  StrCpy $2 ""
  StrCpy $3 $0 3
  ${If} $3 == "COM"
    StrCpy $3 $0 "" 3
    IntOp $2 $3 + 0
    ${If} $2 >= 1
    ${AndIf} $2 <= 256
    ${AndIf} "$2" == "$3"
      StrCpy $1 "COM$2"
    ${Else}
      StrCpy $2 ""
    ${EndIf}
  ${EndIf}
  Pop $3
FunctionEnd

; PvFirstUsbPort: $0 the first port in SERIALCOMM that is not one of the PC's own serial
; ports (\Device\SerialN, which an Uno never is: its USB port is usbser, a CH340 or FTDI
; board's that of its own driver), or "".
Function PvFirstUsbPort
  Push $1
  Push $2
  StrCpy $0 ""
  StrCpy $1 0
  ${Do}
    EnumRegValue $2 HKLM "${SERIALCOMM}" $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    StrCpy $0 $2 14
    ${If} $0 != "\Device\Serial"
      ReadRegStr $0 HKLM "${SERIALCOMM}" $2
      ${ExitDo}
    ${EndIf}
    StrCpy $0 ""
    IntOp $1 $1 + 1
  ${Loop}
  Pop $2
  Pop $1
FunctionEnd

; PvAskedDir: $0 the folder named by /D= on the process's own command line (NSIS takes
; /D= off $CMDLINE), or "".
Function PvAskedDir
  Push $1
  Push $2
  System::Call 'kernel32::GetCommandLineW() w .r1'
  StrCpy $0 ""
  StrCpy $2 0
  ${Do}
    StrCpy $0 $1 4 $2
    ${IfThen} $0 == "" ${|} ${ExitDo} ${|}
    ${If} $0 S== " /D="
      IntOp $2 $2 + 4
      StrCpy $0 $1 "" $2
      ${ExitDo}
    ${EndIf}
    StrCpy $0 ""
    IntOp $2 $2 + 1
  ${Loop}
  Pop $2
  Pop $1
FunctionEnd

Function .onInit
  SetShellVarContext all
  SetRegView 64
  ; NSIS puts a /D= folder that cannot be a folder (a part of its path is a file, say) aside
  ; without a word and installs into the default one: fail instead.
  Call PvAskedDir
  ${If} $0 != ""
  ${AndIf} $0 != $INSTDIR
    !insertmacro PvFail "cannot install into $0: it cannot be made a folder; nothing was installed"
  ${EndIf}
  ; The port: /PORT=, else the one the installed copy opens, else the board's if one is
  ; plugged in, else COM3.
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/PORT=" $0
  ${IfNot} ${Errors}
    Call PvCheckPort
    ${If} $1 == ""
      !insertmacro PvFail "/PORT=$0: not a port name such as COM3"
    ${EndIf}
    StrCpy $Port $1
    Return
  ${EndIf}
  ReadRegStr $Port HKLM "${UNINST_KEY}" "Port"
  ${If} $Port == ""
    Call PvFirstUsbPort
    StrCpy $Port $0
  ${EndIf}
  ${If} $Port == ""
    StrCpy $Port "${DEFAULT_PORT}"
  ${EndIf}
FunctionEnd

Function PortPage
  !insertmacro MUI_HEADER_TEXT "The board's port" "The Start menu entry opens pinvista on this port."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 40u "Choose the COM port of the Arduino board, or type one. The Device Manager shows the board's under Ports (COM && LPT); it is listed here when the board is plugged in. To change it later, run this setup again, or edit the entry's Properties (Target)."
  Pop $0
  ${NSD_CreateComboBox} 0 46u 80u 80u ""
  Pop $PortBox
  StrCpy $1 0
  StrCpy $3 0       ; whether COM3 is among them
  ${Do}
    EnumRegValue $2 HKLM "${SERIALCOMM}" $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ReadRegStr $2 HKLM "${SERIALCOMM}" $2
    ${NSD_CB_AddString} $PortBox $2
    ${IfThen} $2 == "${DEFAULT_PORT}" ${|} StrCpy $3 1 ${|}
    IntOp $1 $1 + 1
  ${Loop}
  ${IfThen} $3 == 0 ${|} ${NSD_CB_AddString} $PortBox "${DEFAULT_PORT}" ${|}
  ${NSD_SetText} $PortBox $Port
  nsDialogs::Show
FunctionEnd

Function PortPageLeave
  ${NSD_GetText} $PortBox $0
  Call PvCheckPort
  ${If} $1 == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "$0 is not a port name such as COM3."
    Abort
  ${EndIf}
  StrCpy $Port $1
FunctionEnd

; ---- what is installed -----------------------------------------------------------------
; FILES names each staged file as ${PvFile} <folder below $INSTDIR, or .> <name>; PvFile is
; first PvInstallFile, then (PvRemoveFiles) PvDeleteFile: the uninstaller, or a failed
; install cleaning up after itself, removes those files by name, then the folders if they
; are empty, so that a file the user put there keeps its folder.
!macro PvInstallFile dir name
  !if "${dir}" == "."
    SetOutPath "$INSTDIR"
  !else
    SetOutPath "$INSTDIR\${dir}"
  !endif
  File "${STAGE}/${dir}/${name}"
!macroend
!macro PvDeleteFile dir name
  !if "${dir}" == "."
    Delete "$INSTDIR\${name}"
  !else
    Delete "$INSTDIR\${dir}\${name}"
    RMDir "$INSTDIR\${dir}"
  !endif
!macroend
!define PvFile "!insertmacro PvInstallFile"
!macro PvRemoveFiles
  !undef PvFile
  !define PvFile "!insertmacro PvDeleteFile"
!macroend

; The uninstaller runs as a copy of itself from the temp folder: uninstall.exe, its
; launcher, starts the copy and ends, and until it has ended Windows refuses to delete its
; file. A silent uninstall reaches this at once, so it tries for a while (on a busy machine
; the launcher's end can take seconds), and else leaves the file to the next restart. Run in
; place (_?=, as an install over an installed copy runs it) it is this program itself,
; which cannot go: its caller deletes it.
!macro PvDeleteUninstaller
  ${If} $EXEPATH != "$INSTDIR\uninstall.exe"
    StrCpy $R9 0
    ${Do}
      ClearErrors
      Delete "$INSTDIR\uninstall.exe"
      ${IfNot} ${Errors}
        ${ExitDo}
      ${EndIf}
      IntOp $R9 $R9 + 1
      ${If} $R9 >= 300
        DetailPrint "uninstall.exe is still running: it goes at the next restart."
        Delete /REBOOTOK "$INSTDIR\uninstall.exe"
        RMDir /REBOOTOK "$INSTDIR"
        ${ExitDo}
      ${EndIf}
      Sleep 100
    ${Loop}
  ${EndIf}
!macroend

!macro PvRemove
  SetOutPath "$TEMP"  ; not the folder being emptied
  !include "${FILES}"
  !insertmacro PvDeleteUninstaller
  RMDir "$INSTDIR"
  ${If} ${FileExists} "$INSTDIR\*.*"
    DetailPrint "Kept $INSTDIR: it holds files that pinvista did not install."
  ${EndIf}
  Delete "${LINK}"
  DeleteRegKey HKLM "${UNINST_KEY}"
!macroend

; Whether $INSTDIR can be written, before anything is put in it: a failure here leaves the
; machine as it was (what CreateDirectory made is removed again).
Function PvCheckFolder
  ; The first folder of the path that is not there yet, if any.
  StrCpy $Made ""
  StrCpy $0 $INSTDIR
  ${Do}
    ${IfThen} ${FileExists} "$0\*.*" ${|} ${ExitDo} ${|}
    StrCpy $Made $0
    ${GetParent} $0 $1
    ${IfThen} $1 == $0 ${|} ${ExitDo} ${|}
    ${IfThen} $1 == "" ${|} ${ExitDo} ${|}
    StrCpy $0 $1
  ${Loop}
  ; (Testing the error flag clears it: one test after each step.)
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${IfThen} ${Errors} ${|} Goto failed ${|}
  FileOpen $0 "$INSTDIR\pinvista-setup.tmp" w
  ${IfThen} ${Errors} ${|} Goto failed ${|}
  FileClose $0
  Delete "$INSTDIR\pinvista-setup.tmp"
  Return
failed:
  Call PvUnmake
  !insertmacro PvFail "cannot write to $INSTDIR: choose a folder you may write to (setup.exe /D=...); nothing was installed"
FunctionEnd

; Removes the empty folders from $INSTDIR up to $Made, the first that this install made.
Function PvUnmake
  ${IfThen} $Made == "" ${|} Return ${|}
  StrCpy $0 $INSTDIR
  ${Do}
    RMDir $0
    ${IfThen} $0 == $Made ${|} ${ExitDo} ${|}
    ${GetParent} $0 $1
    ${IfThen} $1 == $0 ${|} ${ExitDo} ${|}
    StrCpy $0 $1
  ${Loop}
FunctionEnd

Section "pinvista"
  SetRegView 64
  Call PvCheckFolder
  ; An installed copy (this version or another, here or in another folder) is removed
  ; first by its own uninstaller, so that one copy and one entry remain.
  ReadRegStr $0 HKLM "${UNINST_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the copy in $0"
    ; _?= runs it in place and waits for it; it cannot delete itself, hence the Delete.
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  ; A file that cannot be written ends the install (AllowSkipFiles off): .onInstFailed.
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start menu entry: the program in its folder (it reads its data files from the
  ; folder it starts in) on the chosen port.
  SetOutPath "$INSTDIR"
  ; From COM10 on, Windows opens a port only by its device name, \\.\COMn.
  StrCpy $0 $Port
  Call PvCheckPort
  ${IfThen} $2 >= 10 ${|} StrCpy $1 "\\.\$1" ${|}
  CreateShortcut "${LINK}" "$INSTDIR\pinvista-win.exe" "$1" "$INSTDIR\pinvista-win.exe" 0 \
    SW_SHOWNORMAL "" "pinvista on $Port"

  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "pinvista"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\pinvista-win.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINST_KEY}" "Port" "$Port"
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; The install failed half-way (a file could not be written): what it wrote goes again.
Function .onInstFailed
  !insertmacro PvRemoveFiles
  !insertmacro PvRemove
  Call PvUnmake
  Push "could not write every file into $INSTDIR; what was written is removed again"
  Call PvReport
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetRegView 64
  !insertmacro PvRemoveFiles
  !insertmacro PvRemove
SectionEnd
