#include "ui/dialogs/delete_after_view.h"

#include "core/icons.h"
#include "core/protected_folders.h"
#include "core/shown_name.h"
#include "ui/dialogs/base.h"

#include <QCheckBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The folder that holds the file, as the deletion would resolve it: a
// relative path lies in the current folder.
QString holding_folder(const QString &file_path)
{
    return QDir::cleanPath(QFileInfo(QDir::current().absoluteFilePath(file_path)).path());
}

// The name of that folder: empty for a file in the root of a drive.
QString holding_folder_name(const QString &file_path)
{
    if (file_path.isEmpty())
        return QString();
    const QString folder = holding_folder(file_path);
    if (QDir(folder).isRoot())
        return QString();
    return QFileInfo(folder).fileName();
}

// The widest a name shows, in pixels: a longer one is cut in the middle, so
// that its start and its end (a file's type) stay readable and the dialog
// keeps a size that fits the screen.
int widest_shown_name(const QWidget *dialog)
{
    // A dialog opens at most two thirds of the screen wide; its margins take
    // 40 pixels of that.
    const QScreen *screen = dialog->screen();
    const int room = screen ? screen->availableGeometry().width() * 2 / 3 - 40 : 560;
    return qBound(200, room, 560);
}

// `shown` cut in the middle to `width` pixels of `metrics`. A line may break
// after the ellipsis of the cut; a word joiner keeps the two ends on one
// line, as one name.
QString cut_in_the_middle(const QString &shown, const QFontMetrics &metrics, int width)
{
    QString cut = metrics.elidedText(shown, Qt::ElideMiddle, width);
    qsizetype same = 0;
    while (same < cut.size() && same < shown.size() && cut[same] == shown[same])
        ++same;
    if (same < cut.size() && cut[same] == QChar(0x2026))
        cut.insert(same + 1, QChar(0x2060));
    return cut;
}

// A name as the window shows names (a control character or a direction
// override shows as the replacement character), cut in the middle when it
// is wider than `widest` pixels of `metrics`. The cut leaves room for the
// marks the sentence puts around the name (a question mark, quotes).
QString shown_name_within(const QString &name, const QFontMetrics &metrics, int widest)
{
    const QString shown = shown_text(name);
    if (metrics.horizontalAdvance(shown) <= widest)
        return shown;
    return cut_in_the_middle(shown, metrics, widest - 3 * metrics.averageCharWidth());
}

// The path, shown as names are: whole while it wraps (after its slashes) into
// two lines of `widest` pixels, else cut in the middle to one line, where its
// first folders and the file's own name stay readable.
QString shown_path_within(const QString &path, const QFontMetrics &metrics, int widest)
{
    const QString shown = shown_text(path);
    bool fits = metrics.horizontalAdvance(shown) <= 2 * widest;
    for (const QString &part : shown.split(QLatin1Char('/')))
        fits = fits && metrics.horizontalAdvance(part) <= widest;
    return fits ? shown : cut_in_the_middle(shown, metrics, widest - 3 * metrics.averageCharWidth());
}

// A label that holds a cut name is as wide as names may show, so the name
// stays on one line of its own.
void fit_cut_name(QLabel *label, const QString &shown, const QString &name, int widest)
{
    if (shown != shown_text(name))
        label->setMinimumWidth(widest);
}

// A label that shows a name or a path exactly as written, never as markup.
QLabel *plain_label(const QString &text)
{
    auto *label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    return label;
}

// Keeps the offer's answer a deliberate one. The offer opens by itself as a
// file ends, under a hand still on the player's keys: an arrow (seek,
// volume, the previous or next file) would move the focus from Keep onto
// Delete or the folder box, and the next Space (pause) would answer there.
// Here the arrows move nothing; Tab and a click still reach every control.
// Each time the offer shows (it goes and comes back with the window) the
// focus is on Keep again, wherever it was when the offer went.
class SafeAnswerFocus : public QObject {
public:
    SafeAnswerFocus(QDialog *dialog, QPushButton *keep, const QList<QWidget *> &controls)
        : QObject(dialog), _keep(keep)
    {
        dialog->installEventFilter(this);
        for (QWidget *control : controls)
            control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == parent()) {
            _keep->setFocus(Qt::OtherFocusReason);
            return false;
        }
        if (event->type() != QEvent::KeyPress)
            return false;
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            return true;
        default:
            return false;
        }
    }

private:
    QPushButton *_keep;
};

} // namespace

DeleteAfterViewDialog::DeleteAfterViewDialog(QWidget *parent, const QString &file_path, Translator t_,
                                             const QString &theme, std::optional<bool> folder_protected)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    setWindowTitle(t(QStringLiteral("delete_after_view_title")));
    setMinimumWidth(420);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    const QFontMetrics metrics(font());
    const int widest = widest_shown_name(this);
    const QString file_name = file_path.isEmpty() ? QString() : QFileInfo(file_path).fileName();
    const QString name = shown_name_within(file_name, metrics, widest);

    auto *text_label = plain_label(format_text(t(QStringLiteral("delete_after_view_text")), {{QStringLiteral("name"), name}}));
    fit_cut_name(text_label, name, file_name, widest);
    layout->addWidget(text_label);

    const QString path = shown_path_within(file_path, metrics, widest);
    auto *path_label = plain_label(path);
    fit_cut_name(path_label, path, file_path, widest);
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_label->setObjectName(QStringLiteral("recentPathLabel"));
    layout->addWidget(path_label);

    const QString folder_name = holding_folder_name(file_path);
    const QString parent_name = shown_name_within(folder_name, metrics, widest);

    delete_parent_checkbox = new QCheckBox(t(QStringLiteral("delete_parent_folder")));
    delete_parent_checkbox->setChecked(false);
    // A root, the home folder or a standard user folder is never offered for
    // deletion: the box stays unticked and cannot be ticked.
    if (file_path.isEmpty() || (folder_protected ? *folder_protected : delete_offer_folder_protected(file_path)))
        delete_parent_checkbox->setEnabled(false);
    layout->addWidget(delete_parent_checkbox);

    auto *parent_label = plain_label(format_text(t(QStringLiteral("parent_folder_name")), {{QStringLiteral("name"), parent_name}}));
    fit_cut_name(parent_label, parent_name, folder_name, widest);
    parent_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    parent_label->setObjectName(QStringLiteral("recentPathLabel"));
    layout->addWidget(parent_label);

    auto *button_row = new QHBoxLayout();
    auto *delete_button = new QPushButton(t(QStringLiteral("delete_file")));
    auto *keep_button = new QPushButton(t(QStringLiteral("keep_file")));
    for (QPushButton *button : {delete_button, keep_button}) {
        button->setObjectName(QStringLiteral("dialogActionButton"));
        button->setIconSize(QSize(20, 20));
    }
    delete_button->setIcon(load_asset_icon(QStringLiteral("clear.svg"), delete_button->icon()));
    keep_button->setIcon(load_asset_icon(QStringLiteral("close.svg"), keep_button->icon()));
    connect(delete_button, &QPushButton::clicked, this, [this] { _confirm_delete(); });
    connect(keep_button, &QPushButton::clicked, this, &QDialog::reject);
    keep_button->setDefault(true);
    button_row->addWidget(delete_button);
    button_row->addStretch(1);
    button_row->addWidget(keep_button);
    layout->addLayout(button_row);
    // The offer often opens as a file ends, under a hand on the play/pause
    // key: the first focus is on the safe answer, so Space or Enter then
    // keeps everything. The folder box, first in the tab order, would be
    // ticked by that Space, one key away from losing a whole folder.
    keep_button->setFocus(Qt::OtherFocusReason);
    new SafeAnswerFocus(this, keep_button, {delete_parent_checkbox, delete_button, keep_button});
}

bool delete_offer_folder_protected(const QString &file_path)
{
    return file_path.isEmpty() || is_protected_folder(holding_folder(file_path));
}

void DeleteAfterViewDialog::_confirm_delete()
{
    _delete_confirmed = true;
    _delete_parent_folder = delete_parent_checkbox->isEnabled() && delete_parent_checkbox->isChecked();
    accept();
}
