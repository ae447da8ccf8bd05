#pragma once
// A message of the window in the look of its other dialogs (the glass frame,
// its own title bar), where a plain message box would stand apart: a warning
// sign, the text exactly as written (never read as markup), and OK.
#include <QDialog>
#include <QString>

class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(QWidget *parent, const QString &title, const QString &text, const QString &ok_text,
                  const QString &theme = QStringLiteral("system"));

    QString text() const { return _text; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString _text;
};

// Shows a warning over `parent` as MessageDialog, modal to that window alone
// (see window_modal.h), and returns once it is closed.
void warn_in_glass(QWidget *parent, const QString &title, const QString &text, const QString &ok_text,
                   const QString &theme);
