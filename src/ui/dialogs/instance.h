#pragma once
// Asked at a second start while another copy runs: hand the file to the
// running copy ("open"), run as a further copy ("new"), or do nothing (a null
// choice). The dialog decides nothing itself; start-up reads the answer.
// It is asked by a process with no window of its own, while the running
// copy's window may stay on top of all others: the question stays on top as
// well and comes to the front when shown, or it would open unseen behind
// that window.
#include "core/translations.h"

#include <QDialog>
#include <QString>

class QBoxLayout;
class QCheckBox;

class InstanceChoiceDialog : public QDialog {
    Q_OBJECT
public:
    InstanceChoiceDialog(QWidget *parent, Translator t, bool remember_choice = false,
                         const QString &theme = QStringLiteral("system"));

    // "open", "new", or a null text when neither choice button was pressed.
    QString choice() const { return _choice; }
    // Whether the remember box is ticked now.
    bool remember_choice() const;

    QCheckBox *remember_checkbox = nullptr;

    // As it opens, the dialog widens to show its buttons' whole texts where
    // the screen has room, else stands them one under another.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void _set_choice(const QString &choice);
    void _fit_buttons_to_screen();

    static constexpr int kMinimumWidth = 360;
    // Kept free at the screen's sides when the dialog widens for its buttons.
    static constexpr int kScreenMargin = 16;
    QBoxLayout *button_row = nullptr;

    Translator t;
    QString _choice;
};
