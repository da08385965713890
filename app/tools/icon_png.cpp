// Makes one theme icon from the program's own Harvelin.ico: the icon's image
// whose size divides the wanted one best (the largest such), scaled up by a
// whole factor pixel for pixel, so the flat-coloured parcel stays crisp at
// every size the desktop asks for.
//
//   icon_png <Harvelin.ico> <size> <output.png>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_png <Harvelin.ico> <size> <output.png>\n");
        return 2;
    }
    const int wanted = QString::fromLatin1(argv[2]).toInt();
    QImageReader reader(QString::fromLocal8Bit(argv[1]), "ico");
    QImage best;
    for (int i = 0; i < reader.imageCount() && reader.jumpToImage(i); ++i) {
        QImage image = reader.read();
        if (image.isNull() || image.width() != image.height() || wanted % image.width() != 0)
            continue;
        if (best.isNull() || image.width() > best.width())
            best = image;
    }
    if (wanted <= 0 || best.isNull()) {
        std::fprintf(stderr, "icon_png: no image of %s divides %d\n", argv[1], wanted);
        return 1;
    }
    const QImage scaled =
        best.convertToFormat(QImage::Format_ARGB32)
            .scaled(wanted, wanted, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (!scaled.save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "icon_png: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
