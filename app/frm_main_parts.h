// What the parts of frmMain share: the text conversions between the engine
// and Qt, and the naming of controls (also their object names).
#pragma once

#include <QObject>
#include <QString>

#include <string>

namespace harvelin {

template <typename W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

inline std::string S(const QString& text) {
    return text.toStdString();
}

}  // namespace harvelin
