#include "accessible_names.h"

#include <QAbstractButton>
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
    // The Alt key, shown as Japanese programs show it, "結合(&P)"; 0 for none.
    char key;
    // The label that names the control and takes its Alt key, if any.
    const char* label;
};

// Where a Japanese caption cannot carry its key after it within the design's
// width ("すべていいえ"), the button keeps its caption alone; tabs keep their
// captions too, switched by Ctrl+Tab as every tab control is.
constexpr Naming kNames[] = {
    // frmMain
    {"lvwPack", "結合するファイル", 0, nullptr},
    {"lvwUnPack", "アーカイブの内容", 0, nullptr},
    {"txtCipherPass", "暗号化のパスワード", 0, nullptr},
    {"txtPack_Save", "保存先ファイル名", 0, "lblPack_Save"},
    {"cmdPack_Save", "保存先ファイルの選択", 0, nullptr},
    {"cmdPack", "", 'P', nullptr},
    {"txtUnCipherPass", "パスワード", 0, "lblUnCipherPass"},
    {"txtUnPack", "保存先フォルダ名", 0, "lblUnPack"},
    {"cmdUnPack_Save", "保存先フォルダの選択", 0, nullptr},
    {"cmdUnPack", "", 'R', nullptr},
    {"cmdStop", "", 'A', nullptr},
    {"prgProgress", "進行状況", 0, nullptr},
    // frmMsg
    {"txtName", "既に存在するファイル", 0, nullptr},
    {"txtNewName", "別名", 0, nullptr},
    {"cmdYes", "", 'Y', nullptr},
    {"cmdNo", "", 'N', nullptr},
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
            // The name stays the caption the design gives; the key is read
            // as the button's shortcut.
            if (name.isEmpty())
                name = button->text();
            button->setText(button->text() + QStringLiteral("(&") + QLatin1Char(naming.key) +
                            QLatin1Char(')'));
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
