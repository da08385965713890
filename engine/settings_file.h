// Where Setting.ini lives. A portable copy keeps it beside the program; an
// installed program keeps it in the user's configuration folder, even when
// its folder is writable (root's /usr/bin), so no file lands among the
// system's programs. Both are read and written with the same rules.
#pragma once

#include <string>
#include <vector>

namespace harvelin {

// True for a program installed under a prefix: its folder is the prefix's
// program folder and the prefix holds the installed data folder
// (share/harvelin beside bin, as the install rules lay it out). An unpacked
// or built copy has no such folder beside it and is portable.
bool IsInstalledProgram(const std::string& programFolder);
// The installed data folder of a program in that folder (/usr/share/harvelin
// for /usr/bin), whether or not it exists.
std::string InstalledDataFolder(const std::string& programFolder);
// The program folder followed by "/Setting.ini".
std::string ProgramSettingsPath(const std::string& programFolder);
// "$XDG_CONFIG_HOME/harvelin/Setting.ini" (~/.config by default); "" when the
// user has no home to hold it.
std::string UserSettingsPath();
// The one the window reads and writes: the user's for an installed program;
// for a portable copy beside the program when that folder is writable, else
// the user's (the program's when the user has none).
std::string SettingsPathFor(const std::string& programFolder);
// The files DefaultKey is looked for in, in order: beside the program (a
// portable copy only), then the user's.
std::vector<std::string> DefaultKeyPathsFor(const std::string& programFolder);
// Makes the folder a settings path needs (the user's harvelin folder may not
// exist yet); false when it still does not exist.
bool PrepareSettingsFolder(const std::string& settingsPath);

}  // namespace harvelin
