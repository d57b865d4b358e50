#pragma once

class QCoreApplication;

namespace tavrelon {

// The file of Qt's own Chinese texts (its context menus, its file dialog, its message boxes).
inline constexpr const char* qt_translation_file = "qtbase_zh_CN.qm";

// Makes Qt's own texts in the window simplified Chinese, as all of the window's are, whatever
// the system's language: loads Qt's translation from the `translations` folder beside the
// program (where the Windows zip and installer put it, and the build beside its programs),
// else from Qt's own translations folder (Debian's qt6-translations-l10n). Returns whether it
// found one; without it Qt's texts stay English.
bool install_qt_translation(QCoreApplication& app);

}  // namespace tavrelon
