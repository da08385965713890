// Main: prepares frmMain and shows it; the program then lives on its events.
#pragma once

#include <memory>
#include <string>

#include "harvelin_version.h"

class QCoreApplication;

namespace harvelin {

class frmMain;

// "Harvelin Ver" with the major number, ".", then the minor number and the
// revision with nothing between them: 0, 2, 2 gives Harvelin Ver0.22. Of
// this build's version (harvelin_version.h) it gives kVersionText.
std::string VersionText(int major, int minor, int revision);

// Qt's own Japanese texts for the standard buttons (OK, はい(Y), いいえ(N)).
// False when the translation is not installed; the buttons then read in English.
bool InstallJapaneseTranslation(QCoreApplication& app);

// The icon the version box draws: Harvelin.ico beside the program (a build or
// portable folder), else the one in the installed data folder.
std::string ProgramIconPath(const std::string& programFolder);

// Builds, prepares and shows the main window. `programFolder` overrides the
// folder that holds Setting.ini and Harvelin.ico (the program's own by default).
std::unique_ptr<frmMain> Main(const std::string& programFolder = std::string());

}  // namespace harvelin
