// Harvelin: joins files into a .pac archive and restores them, in one window.
#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frm_main.h"
#include "run/run_options.h"
#include "startup.h"

namespace {

constexpr const char* kUsage =
    "使い方:\n"
    "  harvelin [PATH...]\n"
    "  harvelin --pack [PATH...]\n"
    "  harvelin --restore [ARCHIVE]\n"
    "  harvelin --restore-here ARCHIVE\n"
    "  harvelin --help | --version\n"
    "\n"
    "  ウィンドウを開き、PATH をドロップしたときと同じように受け取ります。\n"
    "  .pac アーカイブ 1 つなら「復元」タブにその内容を表示し、\n"
    "  ファイルとフォルダは「結合」タブのリストに加えます。\n"
    "\n"
    "  --pack          PATH を「結合」タブのリストに加え、その横に保存先ファイル名を\n"
    "                  用意します（ファイルマネージャの「Harvelin で結合…」）。\n"
    "  --restore       ARCHIVE を「復元」タブに開きます（「復元先を指定して復元…」）。\n"
    "  --restore-here  ARCHIVE をその横の、アーカイブと同じ名前のフォルダに\n"
    "                  復元します（「ここに復元」）。\n"
    "\n"
    "終了コード: 0 ウィンドウを閉じて終了, 1 ディスプレイがない, 2 使い方の誤り\n";

int UsageError(const char* text, const QString& arg) {
    std::fprintf(stderr,
                 "harvelin: %s%s\n"
                 "詳しくは harvelin --help を参照してください。\n",
                 text, arg.toLocal8Bit().constData());
    return 2;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// True when Qt would look for a display that is not there: neither DISPLAY
// nor WAYLAND_DISPLAY is set, and every platform asked for in
// QT_QPA_PLATFORM (a ";" list, "xcb" or "wayland" with options) needs one.
// A platform without a screen, such as offscreen, runs as it is.
bool DisplayMissing() {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"))
        return false;
    const char* platforms = std::getenv("QT_QPA_PLATFORM");
    if (platforms == nullptr || *platforms == '\0')
        return true;
    const std::string list = platforms;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string name = list.substr(start, end - start);
        if (!name.empty() && name.rfind("xcb", 0) != 0 && name.rfind("wayland", 0) != 0)
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s\n",
                        harvelin::VersionText(harvelin::kVersionMajor, harvelin::kVersionMinor,
                                              harvelin::kVersionRevision)
                            .c_str());
            return 0;
        }
    }
    if (DisplayMissing()) {
        std::fprintf(stderr,
                     "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set). To start "
                     "Harvelin on a virtual screen: xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "harvelin");
        return 1;
    }
    QApplication app(argc, argv);
    // Qt has taken its own options (-platform and the like) out by now.
    enum class Mode { Open, Pack, Restore, RestoreHere } mode = Mode::Open;
    QString modeName;
    QStringList paths;
    const QStringList args = QCoreApplication::arguments();
    bool operandsOnly = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!operandsOnly && arg == QStringLiteral("--")) {
            operandsOnly = true;
        } else if (!operandsOnly && arg.size() > 1 && arg.startsWith('-')) {
            Mode asked;
            if (arg == QStringLiteral("--pack"))
                asked = Mode::Pack;
            else if (arg == QStringLiteral("--restore"))
                asked = Mode::Restore;
            else if (arg == QStringLiteral("--restore-here"))
                asked = Mode::RestoreHere;
            else
                return UsageError("不明なオプションです: ", arg);
            if (mode != Mode::Open && asked != mode)
                return UsageError("同時に指定できないオプションです: ", modeName + " " + arg);
            mode = asked;
            modeName = arg;
        } else {
            paths.push_back(arg);
        }
    }
    if (mode == Mode::Restore && paths.size() > 1)
        return UsageError("アーカイブは 1 つだけ指定してください: ", modeName);
    if (mode == Mode::RestoreHere && paths.size() != 1)
        return UsageError("アーカイブを 1 つ指定してください: ", modeName);
    QApplication::setQuitOnLastWindowClosed(true);
    harvelin::InstallJapaneseTranslation(app);
    auto window = harvelin::Main();
    // The one place the window's thread count is read from the environment.
    window->SetRunOptions(harvelin::RunOptions{.threads = harvelin::ThreadsFromEnvironment()});
    // Taken once the window is up, so a refusal's message has a window to sit on.
    harvelin::frmMain* form = window.get();
    QTimer::singleShot(0, form, [form, mode, paths] {
        switch (mode) {
            case Mode::Open:
                form->OpenPaths(paths);
                break;
            case Mode::Pack:
                form->PackPaths(paths);
                break;
            case Mode::Restore:
                form->OpenArchive(paths.isEmpty() ? QString() : paths.front());
                break;
            case Mode::RestoreHere:
                form->RestoreHere(paths.front());
                break;
        }
    });
    return app.exec();
}
