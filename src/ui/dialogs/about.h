#pragma once
// The product's name, version and the author's contact address.
#include "core/translations.h"

#include <QDialog>
#include <QString>

// The author's contact address, a setting of the build (AUTHOR_EMAIL).
inline constexpr const char AUTHOR_EMAIL[] = LUMORA_AUTHOR_EMAIL;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(QWidget *parent, Translator t, const QString &theme = QStringLiteral("system"));

private:
    Translator t;
};
