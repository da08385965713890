// Harvelin: joins files into a .pac archive and restores them, in one window.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frm_main.h"
#include "startup.h"

namespace {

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
    if (DisplayMissing()) {
        std::fprintf(stderr,
                     "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set). To start "
                     "Harvelin on a virtual screen: xvfb-run -a %s\n",
                     argc > 0 ? argv[0] : "harvelin");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    harvelin::InstallJapaneseTranslation(app);
    auto window = harvelin::Main();
    return app.exec();
}
