// A stand-in for a file manager's folder on a bare X screen: a small window at
// the given place that takes drops of local file URLs as a copy, copies each
// dropped file or folder into the given folder as a file manager would, and
// writes one line per URL ("drop <path>") to standard output.
//
//   drop_target <x> <y> <folder>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace {

bool CopyTree(const QString& from, const QString& to) {
    const QFileInfo info(from);
    if (!info.isDir())
        return QFile::copy(from, to);
    if (!QDir().mkpath(to))
        return false;
    const QDir dir(from);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        if (!CopyTree(dir.filePath(name), QDir(to).filePath(name)))
            return false;
    return true;
}

class Target : public QLabel {
  public:
    explicit Target(QString folder) : QLabel(QStringLiteral("drop")), m_folder(std::move(folder)) {
        setWindowTitle(QStringLiteral("drop target"));
        setAlignment(Qt::AlignCenter);
        setFixedSize(120, 80);
        setAcceptDrops(true);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override { Offer(event); }
    void dragMoveEvent(QDragMoveEvent* event) override { Offer(event); }
    void dropEvent(QDropEvent* event) override {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        for (const QUrl& url : event->mimeData()->urls()) {
            const QString path = url.toLocalFile();
            const bool copied = !path.isEmpty() &&
                                CopyTree(path, QDir(m_folder).filePath(QFileInfo(path).fileName()));
            std::printf("%s %s\n", copied ? "drop" : "failed", url.toString().toUtf8().constData());
        }
        std::fflush(stdout);
    }

  private:
    static void Offer(QDragMoveEvent* event) {
        if (event->mimeData()->hasUrls() && (event->possibleActions() & Qt::CopyAction)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    QString m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4)
        return 2;
    Target target(QString::fromLocal8Bit(argv[3]));
    target.move(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt());
    target.show();
    return app.exec();
}
