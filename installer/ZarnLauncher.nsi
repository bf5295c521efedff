; ZarnLauncher-Setup.exe: installs the launcher for the current player only (no
; administrator rights: the launcher itself runs with the player's rights) into
; the player's programs folder, with a Start-menu shortcut and an entry in the
; list of installed apps. /S installs silently.
; The build passes: LAUNCHER (ZarnLauncher.exe), ICON (.ico), VERSION, OUTFILE.
; 64-bit, as the launcher it carries.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define APP_NAME "ZarnLauncher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_NAME}"

Name "ZARN"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "ZARN"
VIAddVersionKey /LANG=1049 "CompanyName" "ZARN"
VIAddVersionKey /LANG=1049 "LegalCopyright" "ZARN"
VIAddVersionKey /LANG=1049 "FileDescription" "ZARN launcher setup"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "OriginalFilename" "ZarnLauncher-Setup.exe"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_NAME}.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; The first is the default; the player's own language is chosen where it is one of these.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Ukrainian"

LangString KeepGameQuestion ${LANG_ENGLISH} "Also remove the game folder?$\r$\n$\r$\n$INSTDIR\Game$\r$\n$\r$\nYour settings and saved games are there. Choose No to keep it."
LangString KeepGameQuestion ${LANG_RUSSIAN} "Удалить и папку игры?$\r$\n$\r$\n$INSTDIR\Game$\r$\n$\r$\nВ ней ваши настройки и сохранения. Выберите «Нет», чтобы оставить её."
LangString KeepGameQuestion ${LANG_UKRAINIAN} "Видалити й теку гри?$\r$\n$\r$\n$INSTDIR\Game$\r$\n$\r$\nУ ній ваші налаштування та збереження. Оберіть «Ні», щоб залишити її."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Install"
  ; The launcher's working folder is the install folder: the game goes to $INSTDIR\Game.
  SetOutPath "$INSTDIR"
  File "/oname=${APP_NAME}.exe" "${LAUNCHER}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_NAME}.exe" "" "$INSTDIR\${APP_NAME}.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "ZARN"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_NAME}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "ZARN"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\${APP_NAME}.exe"
  Delete "$INSTDIR\Uninstall.exe"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The game folder holds the player's settings and saves: it goes only when
  ; the player says so, never in a silent uninstall.
  IfFileExists "$INSTDIR\Game\*.*" 0 done
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(KeepGameQuestion)" /SD IDNO IDNO done
  RMDir /r "$INSTDIR\Game"
  ; The launcher's records of that game beside it go with it.
  Delete "$INSTDIR\Game.zarn-state"
  Delete "$INSTDIR\zarn-digests"
  Delete "$INSTDIR\zarn-release"
  Delete "$INSTDIR\zarn-installed"
  Delete "$INSTDIR\zarn-index"
  Delete "$INSTDIR\zarn-commit.journal"
  RMDir /r "$INSTDIR\zarn-staging"
done:
  ; Only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd
