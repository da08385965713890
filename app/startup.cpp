#include "startup.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QTranslator>

#include "file_utils.h"
#include "frm_main.h"
#include "shell_utils.h"

#ifndef HARVELIN_DATA_FROM_BIN
#define HARVELIN_DATA_FROM_BIN "../share/harvelin"
#endif

namespace harvelin {

std::string VersionText(int major, int minor, int revision) {
    return "Harvelin Ver" + std::to_string(major) + "." + std::to_string(minor) +
           std::to_string(revision);
}

bool InstallJapaneseTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

std::string ProgramIconPath(const std::string& programFolder) {
    const std::string folder = programFolder == "/" ? std::string() : programFolder;
    const std::string beside = folder + "/Harvelin.ico";
    const std::string installed = folder + "/" HARVELIN_DATA_FROM_BIN "/Harvelin.ico";
    if (!FileExists(beside) && FileExists(installed))
        return installed;
    return beside;
}

std::unique_ptr<frmMain> Main(const std::string& programFolder) {
    auto window = std::make_unique<frmMain>(programFolder);
    frmMain& form = *window;
    // 1. The totals of the empty pack list on the first tab.
    form.staPanel[0]->setText(QStringLiteral("ﾌｧｲﾙ数:0"));
    form.staPanel[1]->setText(QStringLiteral("合計ｻｲｽﾞ:0"));
    // 2. Restore into the desktop folder unless told otherwise.
    form.SetDefaultUnpackFolder(QString::fromStdString(GetSpecialFolder(&form, CSIDL_DESKTOP)));
    // 3. The program's icon in the version box.
    DrawFileIcon(*form.picIcon, ProgramIconPath(form.programFolder()), 0, 0, 3, 3);
    // 4. The version text.
    form.lblVer->setText(
        QString::fromStdString(VersionText(kVersionMajor, kVersionMinor, kVersionRevision)));
    // 5. The stored options: top-most, cipher, times and attributes.
    form.ReadSettings();
    // 6. The progress bar over the third status panel.
    form.PlaceProgressBar();
    // 7. Show it, modeless.
    form.show();
    return window;
}

}  // namespace harvelin
