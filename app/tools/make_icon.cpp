// Draws the program's icon, a parcel tied with a blue band, and writes it as
// Harvelin.ico with a 16 and a 32 pixel image of 256 colours each (8 bits per
// pixel with an AND mask, the form every Windows icon reader takes).
//
//   make_icon <output.ico>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QVector>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Flat colours, no antialiasing: the palette stays small and both sizes stay crisp.
QImage DrawParcel(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    const double s = size / 32.0;
    auto r = [s](double x, double y, double w, double h) {
        return QRect(qRound(x * s), qRound(y * s), qRound(w * s), qRound(h * s));
    };
    const QColor outline(0x5a, 0x3a, 0x1e);
    const QColor front(0xc8, 0x93, 0x55);
    const QColor lid(0xe3, 0xb8, 0x7c);
    const QColor shade(0xa8, 0x76, 0x3e);
    const QColor band(0x2f, 0x6d, 0xc8);
    const QColor bandLight(0x6f, 0xa3, 0xe8);

    p.setPen(Qt::NoPen);
    p.setBrush(outline);
    p.drawRect(r(3, 10, 26, 20));  // body outline
    p.drawRect(r(1, 5, 30, 7));    // lid outline
    p.setBrush(front);
    p.drawRect(r(4, 12, 24, 17));
    p.setBrush(shade);
    p.drawRect(r(4, 12, 24, 2));  // shadow under the lid
    p.setBrush(lid);
    p.drawRect(r(2, 6, 28, 5));
    p.setBrush(band);
    p.drawRect(r(14, 6, 4, 23));  // the band over lid and body
    p.setBrush(bandLight);
    p.drawRect(r(14, 6, 1, 5));
    // A bow on top of the lid.
    p.setBrush(outline);
    p.drawRect(r(9, 1, 14, 5));
    p.setBrush(band);
    p.drawRect(r(10, 2, 5, 3));
    p.drawRect(r(17, 2, 5, 3));
    p.setBrush(bandLight);
    p.drawRect(r(15, 2, 2, 3));
    p.end();
    return image;
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), a 256-entry
// palette, the colour rows bottom-up, then the 1-bit AND mask bottom-up.
std::vector<uint8_t> EncodeImage(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    QVector<QRgb> palette;
    std::vector<uint8_t> indices(static_cast<size_t>(w * h));
    std::vector<bool> transparent(static_cast<size_t>(w * h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            QRgb px = image.pixel(x, y);
            size_t at = static_cast<size_t>(y * w + x);
            if (qAlpha(px) < 128) {
                transparent[at] = true;
                px = qRgb(0, 0, 0);
            }
            px = qRgb(qRed(px), qGreen(px), qBlue(px));
            int index = palette.indexOf(px);
            if (index < 0) {
                index = static_cast<int>(palette.size());
                palette.push_back(px);
            }
            indices[at] = static_cast<uint8_t>(index);
        }
    }
    if (palette.size() > 256) {
        std::fprintf(stderr, "too many colours: %d\n", static_cast<int>(palette.size()));
        std::exit(1);
    }
    palette.resize(256, qRgb(0, 0, 0));

    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(w));
    Put32(out, static_cast<uint32_t>(h * 2));
    Put16(out, 1);  // planes
    Put16(out, 8);  // bits per pixel
    Put32(out, 0);  // BI_RGB
    const int colorStride = (w + 3) / 4 * 4;
    const int maskStride = ((w + 7) / 8 + 3) / 4 * 4;
    Put32(out, static_cast<uint32_t>((colorStride + maskStride) * h));
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 256);
    Put32(out, 0);
    for (QRgb c : palette) {
        out.push_back(static_cast<uint8_t>(qBlue(c)));
        out.push_back(static_cast<uint8_t>(qGreen(c)));
        out.push_back(static_cast<uint8_t>(qRed(c)));
        out.push_back(0);
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < colorStride; ++x) {
            out.push_back(x < w ? indices[static_cast<size_t>(y * w + x)] : 0);
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
        for (int x = 0; x < w; ++x) {
            if (transparent[static_cast<size_t>(y * w + x)]) {
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon <output.ico>\n");
        return 2;
    }
    const int sizes[] = {16, 32};
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes)
        images.push_back(EncodeImage(DrawParcel(size)));

    std::vector<uint8_t> file;
    Put16(file, 0);  // reserved
    Put16(file, 1);  // type: icon
    Put16(file, static_cast<uint32_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(0);  // 256 colours or more
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 8);
        Put32(file, static_cast<uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());

    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size())) !=
            static_cast<qint64>(file.size())) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
