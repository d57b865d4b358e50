; The Tavrelon installer: Simplified Chinese pages, installs for the current user without
; administrator rights into %LOCALAPPDATA%\Programs\Tavrelon, with a Start-menu shortcut and an
; entry under the user's Uninstall key. Installing over an earlier version first runs that
; version's own uninstaller, the one our Uninstall key records (InstallLocation), so the folder
; holds exactly the new files; an uninstaller of anyone else is never run. A folder that holds
; another program's uninstall.exe is refused: installing there would overwrite it. The
; uninstaller removes exactly what was installed: the files listed at packaging time, the
; shortcut and the key.
;
; makensis -DVERSION=1.0 -DSTAGE=<the unpacked zip's folder> -DFILES=<file list include>
;          -DICON=<program icon> -DOUTFILE=<setup.exe> installer.nsi
; (scripts/package-windows does this.)
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavrelon"
!define PUBLISHER "Tavrelon 团队"

Name "Tavrelon"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tavrelon"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=2052 "ProductName" "Tavrelon"
VIAddVersionKey /LANG=2052 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=2052 "FileDescription" "Tavrelon 安装程序"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© Tavrelon 团队"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\tavrelon.exe"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE leave_directory_page
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

!define FOREIGN_FOLDER_TEXT "所选文件夹中已有其他程序的卸载程序 uninstall.exe，安装到这里会覆盖它。请选择另一个文件夹。"

; Where our Uninstall key says an earlier version is installed; empty if none is.
Var earlier_location

Function .onInit
    ReadRegStr $earlier_location HKCU "${UNINSTALL_KEY}" "InstallLocation"
FunctionEnd

; Sets $0 to 1 if $INSTDIR holds an uninstall.exe that is not ours: our Uninstall key does not
; record $INSTDIR as our folder. Otherwise sets $0 to 0.
Function check_foreign_folder
    StrCpy $0 0
    IfFileExists "$INSTDIR\uninstall.exe" 0 done
    StrCmp "$INSTDIR" "$earlier_location" done
    StrCpy $0 1
done:
FunctionEnd

Function leave_directory_page
    Call check_foreign_folder
    StrCmp $0 1 0 +3
        MessageBox MB_OK|MB_ICONEXCLAMATION "${FOREIGN_FOLDER_TEXT}"
        Abort
FunctionEnd

Section "Tavrelon"
    ; A silent install was given the folder on its command line, past the directory page.
    Call check_foreign_folder
    StrCmp $0 1 0 +3
        SetErrorLevel 2
        Abort "${FOREIGN_FOLDER_TEXT}"
    ; An earlier version leaves through its own uninstaller, run in place and waited for. Run in
    ; place, that uninstaller cannot delete itself; it goes here, and its folder too if the
    ; earlier version was in another folder and nothing else is left there.
    StrCmp "$earlier_location" "" installed_nothing_before
    IfFileExists "$earlier_location\uninstall.exe" 0 installed_nothing_before
        ExecWait '"$earlier_location\uninstall.exe" /S _?=$earlier_location'
        Delete "$earlier_location\uninstall.exe"
        RMDir "$earlier_location"
installed_nothing_before:
    SetOutPath "$INSTDIR"
    File /r "${STAGE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Tavrelon.lnk" "$INSTDIR\tavrelon.exe" "" "$INSTDIR\tavrelon.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tavrelon"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tavrelon.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
    ; Exactly the files installed, then the folders they were in, if nothing else is left there.
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\Tavrelon.lnk"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
