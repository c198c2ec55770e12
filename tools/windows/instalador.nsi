; Tavik's installer: per user (no elevation), into the user's programs folder, with a Start menu
; shortcut that carries the program's application user model id, and an uninstaller.
; makensis -DVERSAO=... -DPROGRAMA=tavik.exe -DORT=onnxruntime.dll -DICONE=tavik.ico -DZONAS=zoneinfo -DSAIDA=...
; the program is x86-64 only: so is its installer (a 32-bit one needs the 32-bit subsystem)
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavik"

Name "Tavik"
OutFile "${SAIDA}"
Icon "${ICONE}"
UninstallIcon "${ICONE}"
InstallDir "$LOCALAPPDATA\Programs\Tavik"
InstallDirRegKey HKCU "${CHAVE_DESINSTALAR}" "InstallLocation"
BrandingText "Tavik ${VERSAO}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

; Writes the application user model id (System.AppUserModel.ID, a VT_LPWSTR property) into a
; shortcut through the shell link's property store, with the System plug-in's COM calls.
!macro IdDoAtalho ATALHO ID
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
                g '{000214F9-0000-0000-C000-000000000046}', *p .r0) i .r1"
  ${If} $1 = 0
    System::Call "$0->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r2) i .r1"
    System::Call "$2->5(w '${ATALHO}', i 2) i .r1"
    System::Call "$0->0(g '{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}', *p .r3) i .r1"
    ${If} $1 = 0
      System::Call "*(&g16 '{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}', i 5) p .r4"
      System::Call "*(&w64 '${ID}') p .r6"
      System::Call "*(&i2 31, &i2 0, &i2 0, &i2 0, p r6, p 0) p .r5"
      System::Call "$3->6(p r4, p r5) i .r1"
      System::Call "$3->7() i .r1"
      System::Call "$2->6(p 0, i 1) i .r1"
      System::Free $4
      System::Free $5
      System::Free $6
      System::Call "$3->2()"
    ${EndIf}
    System::Call "$2->2()"
    System::Call "$0->2()"
  ${EndIf}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
!macroend
; A running Tavik holds its files: its tray window is asked to close (the program ends as from the
; tray's menu) and the installer waits, up to a minute, until the program file can be written.
!macro FecharTavik
  Push $0
  Push $1
  FindWindow $0 "TavikBandeja"
  ${If} $0 <> 0
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${EndIf}
  StrCpy $1 0
  ${DoWhile} ${FileExists} "$INSTDIR\tavik.exe"
    ClearErrors
    FileOpen $0 "$INSTDIR\tavik.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 120
      ${Break}
    ${EndIf}
    Sleep 500
  ${Loop}
  Pop $1
  Pop $0
!macroend

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Section "Tavik"
  SetShellVarContext current
  !insertmacro FecharTavik
  SetOutPath "$INSTDIR"
  File "/oname=tavik.exe" "${PROGRAMA}"
  File "/oname=onnxruntime.dll" "${ORT}"
  File "/oname=tavik.ico" "${ICONE}"
  ; the zone database, by which the clinic's zone is read
  SetOutPath "$INSTDIR\zoneinfo"
  File /r "${ZONAS}/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Desinstalar.exe"

  CreateShortCut "$SMPROGRAMS\Tavik.lnk" "$INSTDIR\tavik.exe" "" "$INSTDIR\tavik.ico" 0
  ; the shortcut groups and pins with the program's window, not with the browser's
  !insertmacro IdDoAtalho "$SMPROGRAMS\Tavik.lnk" "Tavik.Tavik"

  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayName" "Tavik"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "Publisher" "Tavik"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\tavik.ico"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\Desinstalar.exe"'
  WriteRegStr HKCU "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\Desinstalar.exe" /S'
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoModify" 1
  WriteRegDWORD HKCU "${CHAVE_DESINSTALAR}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro FecharTavik
  ; the clinic's data in %LOCALAPPDATA%\Tavik stays: removing the program never removes records
  Delete "$SMPROGRAMS\Tavik.lnk"
  Delete "$INSTDIR\tavik.exe"
  Delete "$INSTDIR\onnxruntime.dll"
  Delete "$INSTDIR\tavik.ico"
  RMDir /r "$INSTDIR\zoneinfo"
  Delete "$INSTDIR\Desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${CHAVE_DESINSTALAR}"
SectionEnd
