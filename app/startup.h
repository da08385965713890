// Main: prepares frmMain and shows it; the program then lives on its events.
#pragma once

#include <memory>
#include <string>

class QCoreApplication;

namespace harvelin {

class frmMain;

constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 2;
constexpr int kVersionRevision = 2;

// "Harvelin Ver" with the major number, ".", then the minor number and the
// revision with nothing between them: 0, 2, 2 gives Harvelin Ver0.22.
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
