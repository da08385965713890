; The Windows installer, built by CMake's "installer" target with makensis:
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.2.2 -DARCH=win32|win64 -DSTAGE=<folder>
;            -DOUTFILE=<setup.exe> [-DWINDOW] harvelin.nsi
; STAGE holds the stripped programs, Vorlix.dll, the icon and the read-me
; files; WINDOW says that Harvelin.exe is among them.
;
; The programs go into Program Files for every user (an administrator
; installs them), with their entry in Add/Remove Programs. The file type is
; the installing user's own, in HKCU\Software\Classes: opening .pac files is
; a choice of each user and needs no machine-wide key. The uninstaller keeps
; the user's Setting.ini unless its check box (or /REMOVESETTINGS with /S)
; asks for it to go.

Unicode true
!if "${ARCH}" == "win64"
    Target amd64-unicode
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Harvelin"
!define PROGID "Harvelin.Archive"

Name "Harvelin"
BrandingText "Harvelin ${VERSION}"
OutFile "${OUTFILE}"
!if "${ARCH}" == "win64"
    InstallDir "$PROGRAMFILES64\Harvelin"
!else
    InstallDir "$PROGRAMFILES\Harvelin"
!endif
; An update goes where the present copy is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Harvelin"
VIAddVersionKey /LANG=0 "FileDescription" "Harvelin Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Harvelin developers"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Integration.nsh

!define MUI_ICON "${STAGE}\Harvelin.ico"
!define MUI_UNICON "${STAGE}\Harvelin.ico"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
; Japanese on a Japanese system; the first, English, on any other.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString FileTypeName ${LANG_JAPANESE} "Harvelin アーカイブ"
LangString FileTypeName ${LANG_ENGLISH} "Harvelin archive"
LangString ReadMeFile ${LANG_JAPANESE} "README-ja.txt"
LangString ReadMeFile ${LANG_ENGLISH} "README-en.txt"
LangString ReadMeShortcut ${LANG_JAPANESE} "Harvelin 説明書"
LangString ReadMeShortcut ${LANG_ENGLISH} "Harvelin Read Me"
LangString SettingsSection ${LANG_JAPANESE} "設定 (Setting.ini) も削除する"
LangString SettingsSection ${LANG_ENGLISH} "Also remove the settings (Setting.ini)"

; The Start menu and Add/Remove Programs are every user's; the file type and
; the settings are switched to the current user where they are written.
Function .onInit
    SetShellVarContext all
FunctionEnd

Section "Harvelin" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${STAGE}\harvelin-cli.exe"
    File "${STAGE}\Vorlix.dll"
    File "${STAGE}\Harvelin.ico"
    File "${STAGE}\README-ja.txt"
    File "${STAGE}\README-en.txt"
!ifdef WINDOW
    File "${STAGE}\Harvelin.exe"
    CreateShortcut "$SMPROGRAMS\Harvelin.lnk" "$INSTDIR\Harvelin.exe"
!else
    ; Without the window the entry opens the command line's read-me.
    CreateShortcut "$SMPROGRAMS\$(ReadMeShortcut).lnk" "$INSTDIR\$(ReadMeFile)"
!endif
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Harvelin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Harvelin"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Harvelin.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

!ifdef WINDOW
    ; Only the window opens an archive, so only with it is .pac a file type.
    WriteRegStr HKCU "Software\Classes\.pac" "" "${PROGID}"
    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "$(FileTypeName)"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\Harvelin.exe,0"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\Harvelin.exe" "%1"'
    ${NotifyShell_AssocChanged}
!endif
SectionEnd

Section "un.Harvelin" SecUnMain
    SectionIn RO
    Delete "$INSTDIR\harvelin-cli.exe"
    Delete "$INSTDIR\Vorlix.dll"
    Delete "$INSTDIR\Harvelin.exe"
    Delete "$INSTDIR\Harvelin.ico"
    Delete "$INSTDIR\README-ja.txt"
    Delete "$INSTDIR\README-en.txt"
    Delete "$INSTDIR\Uninstall.exe"
    Delete "$SMPROGRAMS\Harvelin.lnk"
    ; Both languages' names: the install may have run in the other one.
    Delete "$SMPROGRAMS\Harvelin 説明書.lnk"
    Delete "$SMPROGRAMS\Harvelin Read Me.lnk"

    ; .pac is left alone when another program has taken it since.
    ReadRegStr $0 HKCU "Software\Classes\.pac" ""
    ${If} $0 == "${PROGID}"
        DeleteRegValue HKCU "Software\Classes\.pac" ""
        DeleteRegKey /ifempty HKCU "Software\Classes\.pac"
    ${EndIf}
    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    ${NotifyShell_AssocChanged}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Unchecked unless asked for: the user's settings outlive the program.
Section /o "un.$(SettingsSection)" SecSettings
    Delete "$INSTDIR\Setting.ini"
    SetShellVarContext current
    Delete "$APPDATA\Harvelin\Setting.ini"
    RMDir "$APPDATA\Harvelin"
    SetShellVarContext all
SectionEnd

; Not emptied by force: a Setting.ini kept beside the program stays in it.
Section "-un.Folder"
    RMDir "$INSTDIR"
SectionEnd

Function un.onInit
    SetShellVarContext all
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/REMOVESETTINGS" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecSettings} ${SF_SELECTED}
    ${EndIf}
FunctionEnd
