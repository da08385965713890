/*
 * Gives the windows their stacking, folder choice, home expansion and icon drawing through Qt.
 * DialogStartFolder ties several of these together: it runs a typed name through ExpandHome, cuts
 * it down to a folder and falls back on the desktop from GetSpecialFolder. DrawFileIcon stands
 * apart and keeps its state in the label, whose pixmap carries earlier drawings into the next
 * call.
 */
#include "shell_utils.h"

#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QWidget>

#include <cstdlib>
#include <vector>

#include "file_utils.h"
#include "platform/platform.h"

namespace harvelin {

void SetTopMost(QWidget& form, int flag) {
    if (flag != -1 && flag != 0)
        return;
    form.setWindowFlag(Qt::WindowStaysOnTopHint, flag == -1);
    // Changing a window flag hides the window; showing it again is what the
    // stacking call does anyway.
    form.show();
}

std::string GetSpecialFolder(QWidget* /*owner*/, int32_t folderId) {
    if (folderId != CSIDL_DESKTOP)
        return std::string();
    QString path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return path.trimmed().toStdString();
}

std::string BrowseForFolder(QWidget& form, const std::string& startFolder) {
    QString path = QFileDialog::getExistingDirectory(&form, QStringLiteral("フォルダの選択"),
                                                     QString::fromStdString(startFolder),
                                                     QFileDialog::ShowDirsOnly);
    return path.toStdString();
}

std::string ExpandHome(const std::string& text) {
    if (text != "~" && text.rfind("~/", 0) != 0)
        return text;
    std::string home = QDir::homePath().toStdString();
    // The size test leaves a lone "~" as "/" when the home folder is the root; clearing it there
    // would return an empty text.
    if (home == "/" && text.size() > 1)
        home.clear();  // "~/x" is "/x", not "//x"
    return home + text.substr(1);
}

std::string DialogStartFolder(const std::string& name, bool nameIsFolder) {
    std::string path = ExpandHome(name);
    if (!path.empty() && path.front() == '/') {
        if (!nameIsFolder) {
            const size_t slash = path.find_last_of('/');
            // "/a/b.pac" gives "/a". For "/b.pac" the only slash is at 0, and cutting there would
            // leave nothing, so the root is named outright.
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        if (platform::IsExistingFolder(path))
            return path;
    }
    return GetSpecialFolder(nullptr, CSIDL_DESKTOP);
}

void DrawFileIcon(QLabel& picture, const std::string& path, int32_t index, int32_t size, int32_t x,
                  int32_t y) {
    if (!FileExists(path))
        return;
    // An .ico file holds one icon, in several image sizes.
    QImageReader reader(QString::fromStdString(path), "ico");
    std::vector<QImage> images;
    const int imageCount = reader.imageCount();
    for (int i = 0; i < imageCount; ++i) {
        if (!reader.jumpToImage(i))
            break;
        QImage image = reader.read();
        if (!image.isNull())
            images.push_back(image);
    }
    // Several decoded images still count as one icon, so 0 is the only index that passes, and past
    // this test the list holds at least one image.
    const int32_t iconCount = images.empty() ? 0 : 1;
    if (index >= iconCount || index < 0)
        return;
    int wanted = 0;
    if (size == 0) {
        wanted = 32;
    } else if (size == 1) {
        wanted = 16;
    } else {
        return;
    }
    const QImage* best = nullptr;
    for (const QImage& image : images) {
        // The strict comparison lets the earlier image win a tie: with widths 16 and 48 and 32
        // wanted, both are 16 away and the first one read stays.
        if (best == nullptr ||
            std::abs(image.width() - wanted) < std::abs(best->width() - wanted)) {
            best = &image;
        }
    }
    // The label's pixmap is the box's persistent image, the size of its inside.
    const QSize inside = picture.contentsRect().size();
    QPixmap canvas = picture.pixmap();
    // A label with no pixmap, or one of another size, gets a transparent canvas of its present
    // inside size. The old picture is copied to the top-left corner, so a resize keeps what was
    // drawn.
    if (canvas.isNull() || canvas.size() != inside) {
        QPixmap fresh(inside);
        fresh.fill(Qt::transparent);
        if (!canvas.isNull()) {
            QPainter copy(&fresh);
            copy.drawPixmap(0, 0, canvas);
        }
        canvas = fresh;
    }
    QPainter painter(&canvas);
    painter.drawImage(x, y, *best);
    // The painter must let go of the canvas before the label takes it.
    painter.end();
    picture.setPixmap(canvas);
}

}  // namespace harvelin
