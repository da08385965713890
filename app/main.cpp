// Harvelin: joins files into a .pac archive and restores them, in one window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "frm_main.h"
#include "startup.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY") && !IsSet("QT_QPA_PLATFORM")) {
        std::fputs(
            "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set). To start Harvelin "
            "on a virtual screen: xvfb-run -a build/bin/harvelin\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    harvelin::InstallJapaneseTranslation(app);
    auto window = harvelin::Main();
    return app.exec();
}
