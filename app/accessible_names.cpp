#include "accessible_names.h"

#include <QAbstractButton>
#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace harvelin {

namespace {

struct Naming {
    const char* object;
    // Read by screen readers; empty keeps what the control shows. A text
    // box's name is what it holds, never the caption of its frame.
    const char* name;
    // The Alt key; 0 for none.
    char key;
    // Whether the caption shows its key as Japanese programs do, "中止(&A)":
    // only a caption of our own, since the design's captions stay as it
    // gives them and take their key unseen.
    bool shown;
    // The label that names the control and takes its Alt key, if any.
    const char* label;
};

// すべてはい and すべていいえ take no key (their letters would be Y and N
// again); tabs keep their captions, switched by Ctrl+Tab as every tab
// control is.
constexpr Naming kNames[] = {
    // frmMain
    {"lvwPack", "結合するファイル", 0, false, nullptr},
    {"lvwUnPack", "アーカイブの内容", 0, false, nullptr},
    {"txtCipherPass", "暗号化のパスワード", 0, false, nullptr},
    {"txtPack_Save", "保存先ファイル名", 0, false, "lblPack_Save"},
    {"cmdPack_Save", "保存先ファイルの選択", 0, false, nullptr},
    {"cmdPack", "", 'P', false, nullptr},
    {"txtUnCipherPass", "パスワード", 0, false, "lblUnCipherPass"},
    {"txtUnPack", "保存先フォルダ名", 0, false, "lblUnPack"},
    {"cmdUnPack_Save", "保存先フォルダの選択", 0, false, nullptr},
    {"cmdUnPack", "", 'R', false, nullptr},
    {"cmdStop", "", 'A', true, nullptr},
    {"prgProgress", "進行状況", 0, false, nullptr},
    // frmMsg
    {"txtName", "既に存在するファイル", 0, false, nullptr},
    {"txtNewName", "別名", 0, false, nullptr},
    {"cmdYes", "", 'Y', false, nullptr},
    {"cmdNo", "", 'N', false, nullptr},
};

}  // namespace

void NameControls(QWidget& form) {
    for (const Naming& naming : kNames) {
        auto* widget = form.findChild<QWidget*>(QString::fromLatin1(naming.object));
        if (widget == nullptr)
            continue;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        QString name = QString::fromUtf8(naming.name);
        if (button != nullptr && naming.key != 0) {
            // The name stays the caption alone; the key is read as the
            // button's shortcut.
            if (name.isEmpty())
                name = button->text();
            if (naming.shown)
                button->setText(button->text() + QStringLiteral("(&") + QLatin1Char(naming.key) +
                                QLatin1Char(')'));
            else
                button->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(naming.key)));
        }
        if (!name.isEmpty())
            widget->setAccessibleName(name);
        if (naming.label != nullptr) {
            if (auto* label = form.findChild<QLabel*>(QString::fromLatin1(naming.label)))
                label->setBuddy(widget);
        }
    }
}

}  // namespace harvelin
