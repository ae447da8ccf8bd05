/*
 * Builds a tabbed dialog over two lists and turns a double-click into a stored choice followed by
 * accept(). Playlist rows match _playlist one to one, so a row number is an index, while recent
 * rows carry their path and may vanish while the dialog is open. populate_recent_list() shows the
 * recent rows at once, then has path_worker look at their paths; take_looks() receives the
 * answers, drops rows and renews the marks. After each such change _recent_files is read back from
 * the rows. The worker, the lists and the buttons must therefore exist before the first filling.
 */
#include "ui/dialogs/playlist.h"

#include "core/icons.h"
#include "core/media_key.h"
#include "core/shown_name.h"
#include "core/theme.h"
#include "ui/dialogs/base.h"
#include "ui/dialogs/recent.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Each row of both lists gets this height, which is what lets build_page() declare the item sizes
// uniform; a row of another height would break that promise.
constexpr int kRowHeight = 34;

// One page of the tab widget: its list above its empty-state text, only one
// of which shows once the list is filled.
QListWidget *build_page(QWidget *page, QLabel *empty_label)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    empty_label->setObjectName(QStringLiteral("emptyStateLabel"));
    empty_label->setAlignment(Qt::AlignCenter);
    auto *list = new QListWidget();
    list->setObjectName(QStringLiteral("glassList"));
    list->setSpacing(4);
    list->setUniformItemSizes(true);
    // List and label have the same stretch, and a hidden widget takes no room in a layout, so
    // whichever of the two is visible fills the page.
    layout->addWidget(list, 1);
    layout->addWidget(empty_label, 1);
    return list;
}

// The glass sheets draw a disabled push button like an enabled one; the two
// recent-tab buttons are often disabled, so they are dimmed here to match
// the disabled check boxes of the same sheets.
QString disabled_button_rule(const QString &theme)
{
    // The rule matches by object name: a button added to the dialog without the name
    // dialogActionButton gets no dimmed look.
    if (get_theme_colors(theme).is_light())
        return QStringLiteral("\nQDialog QPushButton#dialogActionButton:disabled {"
                              " color: rgba(26, 26, 26, 100); background: rgba(255, 255, 255, 120);"
                              " border: 1px solid rgba(0, 0, 0, 25); }\n");
    return QStringLiteral("\nQDialog QPushButton#dialogActionButton:disabled {"
                          " color: rgba(255, 255, 255, 85); background: rgba(255, 255, 255, 10);"
                          " border: 1px solid rgba(255, 255, 255, 28); }\n");
}

QLabel *empty_state_label(const QString &text)
{
    auto *label = new QLabel();
    // A translated text is shown as written, even if it holds something Qt would take for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

} // namespace

// The body must use the member t: the parameter t_ has been moved from by the time it runs.
PlaylistDialog::PlaylistDialog(QWidget *parent, const QStringList &playlist, int current_index,
                               const QStringList &recent_files, const QString &current_path, Translator t_,
                               std::function<void()> on_clear_recent, const QString &theme,
                               const QString &initial_tab)
    : QDialog(parent),
      t(std::move(t_)),
      _playlist(playlist),
      _current_index(current_index),
      _recent_files(recent_files),
      _current_path(current_path),
      _on_clear_recent(std::move(on_clear_recent))
{
    apply_glass_dialog_style(this, theme);
    // Needed before populate_recent_list() runs, which hands it jobs. As a child of the dialog it
    // is destroyed along with it.
    path_worker = new PathWorker(this);
    // setStyleSheet() replaces the whole sheet, so the present one is read back and kept in front.
    // This has to follow apply_glass_dialog_style(), and standing last lets the rule win over an
    // earlier one of equal weight.
    setStyleSheet(styleSheet() + disabled_button_rule(theme));
    setWindowTitle(t(QStringLiteral("media_library_title")));
    setMinimumSize(560, 420);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    tabs = new QTabWidget();
    tabs->setObjectName(QStringLiteral("glassTabs"));
    playlist_tab = new QWidget();
    recent_tab = new QWidget();
    tabs->addTab(playlist_tab, t(QStringLiteral("playlist")));
    tabs->addTab(recent_tab, t(QStringLiteral("recent")));
    layout->addWidget(tabs, 1);

    empty_label = empty_state_label(t(QStringLiteral("playlist_empty")));
    list_widget = build_page(playlist_tab, empty_label);
    // The double-click has already made its row current, so open_selected() can read the current
    // row and needs no argument.
    connect(list_widget, &QListWidget::itemDoubleClicked, this, [this] { open_selected(); });

    recent_empty_label = empty_state_label(t(QStringLiteral("recent_empty")));
    recent_list_widget = build_page(recent_tab, recent_empty_label);
    connect(recent_list_widget, &QListWidget::itemDoubleClicked, this, [this] { open_recent_selected(); });

    clear_recent_button = new QPushButton(t(QStringLiteral("clear_all")));
    open_recent_folder_button = new QPushButton(t(QStringLiteral("open_folder")));
    close_button = new QPushButton(t(QStringLiteral("cancel")));
    for (QPushButton *button : {clear_recent_button, open_recent_folder_button, close_button}) {
        button->setObjectName(QStringLiteral("dialogActionButton"));
        button->setIconSize(QSize(20, 20));
    }
    clear_recent_button->setIcon(load_asset_icon(QStringLiteral("clear.svg"), clear_recent_button->icon()));
    open_recent_folder_button->setIcon(load_asset_icon(QStringLiteral("open.svg"), open_recent_folder_button->icon()));
    close_button->setIcon(load_asset_icon(QStringLiteral("close.svg"), close_button->icon()));
    connect(clear_recent_button, &QPushButton::clicked, this, [this] { clear_recent(); });
    connect(open_recent_folder_button, &QPushButton::clicked, this, [this] { open_recent_folder_selected(); });
    // Rejecting stores nothing, so selected_index() and selected_path() both stay empty after a
    // cancel.
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

    auto *button_row = new QHBoxLayout();
    button_row->addWidget(clear_recent_button);
    button_row->addWidget(open_recent_folder_button);
    button_row->addStretch(1);
    button_row->addWidget(close_button);
    layout->addLayout(button_row);

    apply_glass_effect(tabs, 38, 10, 70);
    apply_glass_effect(list_widget, 28, 6, 45);
    apply_glass_effect(recent_list_widget, 28, 6, 45);

    // Filled before the row signals are connected: the rows made current
    // here need no button update of their own.
    populate_list();
    populate_recent_list();

    connect(list_widget, &QListWidget::currentRowChanged, this, [this] { update_button_state(); });
    connect(recent_list_widget, &QListWidget::currentRowChanged, this, [this] { update_button_state(); });
    connect(tabs, &QTabWidget::currentChanged, this, [this] { update_button_state(); });

    if (initial_tab == QLatin1String("recent"))
        tabs->setCurrentWidget(recent_tab);
    // Called even when the tab was not switched: the dialog starts on the playlist tab without a
    // currentChanged signal, and the two recent-tab buttons would otherwise stay visible there.
    update_button_state();
}

// ---------------------------------------------------------------------------
// Filling the lists

QString PlaylistDialog::display_name(const QString &path)
{
    // Backslashes become slashes on Windows only; elsewhere a backslash may be part of a name.
    // Without any slash lastIndexOf() gives -1, so mid(0) keeps the whole text. "C:\v\a.mkv" gives
    // "a.mkv" on Windows, while "/" leaves an empty name and falls back to the path itself.
    const QString unified = QDir::fromNativeSeparators(path);
    QString name = unified.mid(unified.lastIndexOf(QLatin1Char('/')) + 1);
#ifdef Q_OS_WIN
    if (name.size() == 2 && name.at(1) == QLatin1Char(':'))
        name.clear();  // "C:" names a drive, not a file
#endif
    return shown_text(name.isEmpty() ? path : name);
}

QString PlaylistDialog::_normalized_path(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return normalize_media_path(path);
}

void PlaylistDialog::populate_list()
{
    // On a refresh this moves the current row while the signals are connected;
    // update_button_state() copes, as it reads only the tabs and the recent list.
    list_widget->clear();
    const QString marker = QString::fromLatin1(kCurrentMarker);
    // No entry is skipped, not even an empty path: open_selected() hands the row number out as the
    // playlist index, and a missing row would shift all that follow.
    for (int index = 0; index < _playlist.size(); ++index) {
        const QString &path = _playlist.at(index);
        const QString name = display_name(path);
        auto *item = new QListWidgetItem(index == _current_index ? marker + name : name);
        item->setToolTip(plain_tool_tip(shown_text(path)));
        item->setData(Qt::UserRole, index);
        item->setSizeHint(QSize(0, kRowHeight));
        list_widget->addItem(item);
    }
    const int rows = list_widget->count();
    // An index outside the list (-1, or 3 with three entries) marks no row, and the first one
    // becomes current instead. An empty playlist has no current row at all.
    if (_current_index >= 0 && _current_index < rows)
        list_widget->setCurrentRow(_current_index);
    else if (rows > 0)
        list_widget->setCurrentRow(0);
    list_widget->setVisible(rows > 0);
    empty_label->setVisible(rows == 0);
}

void PlaylistDialog::populate_recent_list()
{
    recent_list_widget->clear();
    for (const QString &path : std::as_const(_recent_files)) {
        // Rows here are found by their stored path, not by number, so skipping an entry shifts
        // nothing.
        if (path.isEmpty())
            continue;
        const QString shown = shown_text(path);
        auto *item = new QListWidgetItem(shown);
        item->setToolTip(plain_tool_tip(shown));
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(0, kRowHeight));
        recent_list_widget->addItem(item);
    }
    // Marked right away from the keys at hand, so the open file stands out before any look has
    // answered.
    mark_current_recent_rows();
    // Drops the skipped empty paths from _recent_files, so that the looks below ask about shown
    // rows only.
    take_shown_recent_files();
    const int rows = recent_list_widget->count();
    if (rows > 0)
        recent_list_widget->setCurrentRow(0);
    recent_list_widget->setVisible(rows > 0);
    recent_empty_label->setVisible(rows == 0);

    // Whether each path still names something, and where it leads, is
    // asked off this thread (a share may not answer): rows that name
    // nothing go, and the open file's rows are marked by their media keys,
    // as each file system answers.
    for (const quint64 job : std::as_const(_looks))
        path_worker->cancel(job);
    // The open file is looked at too, since its key is needed for the comparison even when it has
    // no row. If it is among the recent files already, look_at_library_paths() drops the repeat.
    QStringList looked = _recent_files;
    if (!_current_path.isEmpty())
        looked << _current_path;
    // take_looks() is called once per file system, so rows may go and marks may change in several
    // steps.
    _looks = look_at_library_paths(*path_worker, looked, [this](const LibraryLooks &looks) { take_looks(looks); });
}

void PlaylistDialog::mark_current_recent_rows()
{
    // Until its look answers, a path's key is what its text tells.
    const auto key_of = [this](const QString &path) {
        // An empty key means the look found nothing there. It falls back to the text as well, so a
        // path that is gone never matches another merely because both keys are empty.
        const auto found = _keys.constFind(path);
        return found != _keys.cend() && !found->isEmpty() ? *found : lexical_media_key(path);
    };
    const QString current_key = _current_path.isEmpty() ? QString() : key_of(_current_path);
    const QString marker = QString::fromLatin1(kCurrentMarker);
    for (int i = 0; i < recent_list_widget->count(); ++i) {
        QListWidgetItem *item = recent_list_widget->item(i);
        const QString path = item->data(Qt::UserRole).toString();
        // Several rows can be marked: with the open file's key K1 and rows of keys K1, K2 and K1,
        // the first and third are. With no file open the key is empty and no row matches.
        const bool is_current = !current_key.isEmpty() && key_of(path) == current_key;
        // The text is built anew from the stored path, never from the row's present text, because
        // this runs again after each look and would otherwise pile up markers ("> > a.mkv").
        const QString shown = shown_text(path);
        item->setText(is_current ? marker + shown : shown);
        // is_recent_selected_current() reads this flag, so it has to be set to false too when a
        // mark goes.
        item->setData(is_current_role, is_current);
    }
}

void PlaylistDialog::take_shown_recent_files()
{
    // The rows are the truth here: whatever was skipped or removed from the list leaves
    // _recent_files as well.
    QStringList shown;
    for (int i = 0; i < recent_list_widget->count(); ++i) {
        const QString path = recent_list_widget->item(i)->data(Qt::UserRole).toString();
        if (!path.isEmpty())
            shown << path;
    }
    _recent_files = shown;
}

void PlaylistDialog::take_looks(const LibraryLooks &looks)
{
    // Kept beyond this call, since the open file and a row may be answered by different calls and
    // are compared only once both keys are known.
    for (auto look = looks.cbegin(); look != looks.cend(); ++look)
        _keys.insert(look.key(), look.value());
    bool dropped = false;
    // Runs from the end so that taking a row out does not shift those still to be visited.
    for (int i = recent_list_widget->count() - 1; i >= 0; --i) {
        const QString path = recent_list_widget->item(i)->data(Qt::UserRole).toString();
        const auto look = looks.constFind(path);
        // A path missing from this answer has not been looked at yet and stays; only one present
        // with an empty key is gone. With rows A, B, C and an answer of A with a key and B with
        // none, B goes and C waits for its own answer.
        if (look == looks.cend() || !look->isEmpty())
            continue;
        // takeItem() hands the item over to the caller, so it must be deleted here.
        delete recent_list_widget->takeItem(i);
        dropped = true;
    }
    // Done before the early return: new keys can move the mark even when no row was dropped.
    mark_current_recent_rows();
    if (!dropped) {
        update_button_state();
        return;
    }
    take_shown_recent_files();
    const int rows = recent_list_widget->count();
    if (rows > 0)
        recent_list_widget->setCurrentRow(0);
    recent_list_widget->setVisible(rows > 0);
    recent_empty_label->setVisible(rows == 0);
    update_button_state();
}

void PlaylistDialog::refresh(const QStringList &playlist, int current_index)
{
    _playlist = playlist;
    _current_index = current_index;
    // Reads both fields set above, so it must come after them.
    populate_list();
    update_button_state();
}

// ---------------------------------------------------------------------------
// Choosing

void PlaylistDialog::open_selected()
{
    const int row = list_widget->currentRow();
    if (row < 0)
        return;
    // Only the index is set here, and only the path for a recent file, which tells the reader of
    // the answer which tab it came from.
    _selected_index = row;
    accept();
}

void PlaylistDialog::open_recent_selected()
{
    const QString path = recent_selected_path();
    // The file that is already playing is not opened a second time.
    if (path.isEmpty() || is_recent_selected_current())
        return;
    _selected_path = path;
    accept();
}

// Unlike open_recent_selected(), takes the path from the caller and accepts it even if that file
// is the one playing.
void PlaylistDialog::open_recent_path(const QString &path)
{
    if (path.isEmpty())
        return;
    _selected_path = path;
    accept();
}

// The dialog stays open and no choice is stored. An empty path, as when no recent row is current,
// does nothing.
void PlaylistDialog::open_folder_path(const QString &path)
{
    open_library_folder(*path_worker, path);
}

void PlaylistDialog::open_recent_folder_selected()
{
    open_folder_path(recent_selected_path());
}

QString PlaylistDialog::recent_selected_path() const
{
    const QListWidgetItem *item = recent_list_widget->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

bool PlaylistDialog::is_recent_selected_current() const
{
    const QListWidgetItem *item = recent_list_widget->currentItem();
    return item && item->data(is_current_role).toBool();
}

// ---------------------------------------------------------------------------
// Clearing and the buttons

void PlaylistDialog::clear_recent()
{
    // Emptied before the refill, which builds its rows from this list. The refill then shows the
    // empty-state text and cancels the pending looks.
    _recent_files.clear();
    recent_list_widget->clear();
    populate_recent_list();
    // An empty std::function would throw when called, so a dialog given no callback clears only
    // its own copy.
    if (_on_clear_recent)
        _on_clear_recent();
    update_button_state();
}

void PlaylistDialog::update_button_state()
{
    // Both buttons act on the recent list alone, so they are hidden on the playlist tab. Their
    // enabled state is kept up to date there too and is right when the tab is switched.
    const bool is_recent_tab = tabs->currentWidget() == recent_tab;
    clear_recent_button->setVisible(is_recent_tab);
    open_recent_folder_button->setVisible(is_recent_tab);
    clear_recent_button->setEnabled(recent_list_widget->count() > 0);
    open_recent_folder_button->setEnabled(!recent_selected_path().isEmpty());
}
