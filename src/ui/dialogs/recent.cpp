/*
 * Gives the library dialogs their shared path helpers and builds a dialog that lists recent files
 * with launch and folder buttons in each row. Questions about whether a path or folder exists go
 * through a PathWorker, as a share may be slow to answer. populate_list() therefore shows all
 * paths first, and drop_gone_rows() removes those that prove missing as the answers come in. A
 * choice is stored in _selected_path before accept(), and selected_path() prefers it to the
 * current row.
 */
#include "ui/dialogs/recent.h"

#include "core/icons.h"
#include "core/media_key.h"
#include "core/shown_name.h"
#include "ui/dialogs/base.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// Path helpers shared by the library dialogs

bool library_path_exists(const QString &path)
{
    // True for a folder as well as a file, and false for a link whose target is gone. It reads the
    // disk, so look_at_library_paths() calls it inside a worker's job.
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString library_holding_folder(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // A relative path is resolved against the working directory of this moment. The last component
    // is then cut off as text, whether or not it exists: "/v/a.mkv" gives "/v".
    return QFileInfo(QDir::current().absoluteFilePath(path)).absolutePath();
}

void open_library_folder(PathWorker &worker, const QString &path)
{
    const QString folder = library_holding_folder(path);
    if (folder.isEmpty())
        return;
    // Both lambdas hold their own copy of the folder, since they may run after this function has
    // returned. A folder that is gone, or is no folder, opens nothing.
    worker.run<bool>(
        folder, [folder] { return QFileInfo(folder).isDir(); },
        [folder](quint64, bool is_folder) {
            // The browser's answer is not reported: the user sees whether it opened.
            if (is_folder)
                QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        });
}

// Sorts the paths by file system and starts one job for each, so that a share that does not answer
// holds back only its own paths. Paths A1, B1, A2, A1 on file systems A and B make two jobs, for
// A1 with A2 and for B1, and so up to two calls of the answer. Without a non-empty path there is
// no job and the answer is never called. The ids returned let the caller cancel.
QList<quint64> look_at_library_paths(PathWorker &worker, const QStringList &paths,
                                     std::function<void(const LibraryLooks &)> answer)
{
    QHash<QString, QStringList> groups;
    // A QHash has no order to rely on; this list starts the jobs in the order in which their file
    // systems first appear.
    QStringList order;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QString file_system = PathWorker::file_system_of(path);
        QStringList &group = groups[file_system];
        // Empty only the first time a file system is met, because its first path is added just
        // below; so each one enters the order once.
        if (group.isEmpty())
            order << file_system;
        if (!group.contains(path))
            group << path;
    }
    QList<quint64> jobs;
    for (const QString &file_system : std::as_const(order)) {
        const QStringList group = groups.value(file_system);
        jobs << worker.run<LibraryLooks>(
            group.first(),
            [group] {
                LibraryLooks looks;
                // One value tells two things: empty for a path that names nothing, else its media
                // key. Both dialogs take an empty value as the sign to drop the row.
                for (const QString &path : group)
                    looks.insert(path, library_path_exists(path) ? normalize_media_path(path) : QString());
                return looks;
            },
            [answer](quint64, LibraryLooks looks) { answer(looks); });
    }
    return jobs;
}

QString plain_tool_tip(const QString &text)
{
    // Qt shows a tool tip as rich text when it looks like markup, so a file
    // named "<b>x.mkv" would lose its brackets; such text is escaped and
    // wrapped in a paragraph that keeps it on one line.
    if (!Qt::mightBeRichText(text))
        return text;
    // "<b>x.mkv" becomes "&lt;b&gt;x.mkv" inside the paragraph. The inserted name is not searched
    // for place markers again, so a "%1" within it survives.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

// ---------------------------------------------------------------------------
// The dialog

RecentDialog::RecentDialog(QWidget *parent, const QStringList &recent_files, Translator t_,
                           std::function<void()> on_clear, const QString &theme)
    : QDialog(parent), t(std::move(t_))
{
    apply_glass_dialog_style(this, theme);
    // Must exist before populate_list() below, which cancels and starts jobs on it.
    path_worker = new PathWorker(this);
    _recent_files = recent_files;
    _selected_path.reset();
    _on_clear = std::move(on_clear);

    setWindowTitle(t(QStringLiteral("recent_title")));
    setMinimumWidth(420);
    QVBoxLayout *layout = build_glass_dialog_root(this);

    list_widget = new QListWidget();
    // Filled before currentRowChanged is connected, so making the first row current calls nothing
    // yet; update_open_state() is called once at the end instead.
    populate_list();

    auto *button_row = new QHBoxLayout();
    auto *clear_button = new QPushButton(t(QStringLiteral("clear_all")));
    auto *cancel_button = new QPushButton(t(QStringLiteral("cancel")));
    for (QPushButton *button : {clear_button, cancel_button}) {
        button->setObjectName(QStringLiteral("dialogActionButton"));
        button->setIconSize(QSize(20, 20));
    }
    clear_button->setIcon(load_asset_icon(QStringLiteral("clear.svg"), clear_button->icon()));
    cancel_button->setIcon(load_asset_icon(QStringLiteral("close.svg"), cancel_button->icon()));
    connect(clear_button, &QPushButton::clicked, this, [this] { clear_all(); });
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(clear_button);
    button_row->addStretch(1);
    button_row->addWidget(cancel_button);

    auto *header_row = new QHBoxLayout();
    auto *header_icon = new QLabel();
    header_icon->setPixmap(load_asset_icon(QStringLiteral("recent.svg"), QIcon()).pixmap(18, 18));
    auto *header_label = new QLabel();
    header_label->setTextFormat(Qt::PlainText);
    header_label->setText(t(QStringLiteral("recent_title")));
    header_label->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 600;"));
    header_row->addWidget(header_icon);
    header_row->addWidget(header_label);
    header_row->addStretch(1);

    // The order of these calls, not that of the building above, puts the header on top, the list
    // in the middle and the buttons below.
    layout->addLayout(header_row);
    list_widget->setSpacing(4);
    list_widget->setUniformItemSizes(true);
    list_widget->setMinimumHeight(180);
    layout->addWidget(list_widget);
    layout->addLayout(button_row);

    connect(list_widget, &QListWidget::itemDoubleClicked, this, [this] { open_selected(); });
    connect(list_widget, &QListWidget::currentRowChanged, this, [this] { update_open_state(); });
    update_open_state();
}

QString RecentDialog::launch_text(const QString &open_text)
{
    // The whole label has to match exactly: "Open" becomes "Launch", while "Open file" or a label
    // in another language comes back unchanged.
    if (open_text == QStringLiteral("Открыть"))
        return QStringLiteral("Запустить");
    if (open_text == QLatin1String("Open"))
        return QStringLiteral("Launch");
    return open_text;
}

void RecentDialog::populate_list()
{
    list_widget->clear();
    const QString launch_tip = launch_text(t(QStringLiteral("open_selected")));

    for (const QString &path : std::as_const(_recent_files)) {
        if (path.isEmpty())
            continue;
        auto *item = new QListWidgetItem();
        // The item itself has no text, since the row widget shows the path. The stored path is
        // what the other methods read, in its original form rather than as shown_text() gives it.
        item->setData(Qt::UserRole, path);
        item->setSizeHint(QSize(0, 36));
        // The item must be in the list before setItemWidget() below can attach a widget to it.
        list_widget->addItem(item);

        auto *row = new RecentRowWidget();
        auto *row_layout = new QHBoxLayout(row);
        row_layout->setContentsMargins(10, 4, 10, 4);
        row_layout->setSpacing(8);

        // Plain text: a file name may contain what Qt would read as markup.
        auto *path_label = new QLabel();
        path_label->setTextFormat(Qt::PlainText);
        path_label->setText(shown_text(path));
        path_label->setObjectName(QStringLiteral("recentPathLabel"));
        path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row_layout->addWidget(path_label, 1);

        auto *launch_button = new QToolButton();
        launch_button->setObjectName(QStringLiteral("recentActionButton"));
        launch_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        launch_button->setIcon(load_asset_icon(QStringLiteral("play.svg"), QIcon()));
        launch_button->setIconSize(QSize(18, 18));
        launch_button->setToolTip(launch_tip);
        // The path is captured by value, so the button opens its own row's file whichever row is
        // current, and stays valid when _recent_files is replaced.
        connect(launch_button, &QToolButton::clicked, this, [this, path] { open_path(path); });

        auto *folder_button = new QToolButton();
        folder_button->setObjectName(QStringLiteral("recentActionButton"));
        folder_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        folder_button->setIcon(load_asset_icon(QStringLiteral("open.svg"), QIcon()));
        folder_button->setIconSize(QSize(18, 18));
        folder_button->setToolTip(t(QStringLiteral("open_folder")));
        connect(folder_button, &QToolButton::clicked, this, [this, path] { open_folder_path(path); });

        row_layout->addWidget(launch_button);
        row_layout->addWidget(folder_button);
        row->set_action_buttons({launch_button, folder_button});
        row->bind_item(list_widget, item, path, [this](const QString &chosen) { open_path(chosen); }, path_label);
        // The list takes ownership of the row widget, which goes when its item is removed or the
        // list is cleared.
        list_widget->setItemWidget(item, row);
    }

    QStringList shown;
    for (int i = 0; i < list_widget->count(); ++i) {
        const QString path = list_widget->item(i)->data(Qt::UserRole).toString();
        if (!path.isEmpty())
            shown << path;
    }
    // Replaced only after the loop above has finished walking it. It now lacks the empty paths,
    // and the looks below ask about exactly the rows shown.
    _recent_files = shown;
    if (list_widget->count() > 0)
        list_widget->setCurrentRow(0);
    // Jobs of an earlier filling are cancelled before their ids are overwritten, after which they
    // could no longer be reached.
    for (const quint64 job : std::as_const(_looks))
        path_worker->cancel(job);
    _looks = look_at_library_paths(*path_worker, _recent_files,
                                   [this](const LibraryLooks &looks) { drop_gone_rows(looks); });
}

void RecentDialog::drop_gone_rows(const LibraryLooks &looks)
{
    // Read before anything is removed, since taking out rows changes the current one. The loop
    // runs downwards, so each i is still the row's old number and can be compared with it.
    const int current = list_widget->currentRow();
    bool dropped_before_current = false;
    bool dropped = false;
    for (int i = list_widget->count() - 1; i >= 0; --i) {
        const QString path = list_widget->item(i)->data(Qt::UserRole).toString();
        const auto look = looks.constFind(path);
        // No entry means this answer did not cover the path, as when it lies on another file
        // system; the row stays until its own answer comes.
        if (look == looks.cend() || !look->isEmpty())
            continue;
        delete list_widget->takeItem(i);
        dropped = true;
        dropped_before_current = dropped_before_current || i <= current;
    }
    if (!dropped)
        return;
    QStringList shown;
    for (int i = 0; i < list_widget->count(); ++i)
        shown << list_widget->item(i)->data(Qt::UserRole).toString();
    _recent_files = shown;
    // The selection moves only if the current row or one above it went. With rows A to D and C
    // current, losing D leaves C selected, while losing B makes the first row current.
    if (list_widget->count() > 0 && (dropped_before_current || list_widget->currentRow() < 0))
        list_widget->setCurrentRow(0);
}

// The dialog stays open. A look that answers after this finds no rows and changes nothing.
void RecentDialog::clear_all()
{
    _recent_files.clear();
    list_widget->clear();
    if (_on_clear)
        _on_clear();
    update_open_state();
}

void RecentDialog::open_selected()
{
    _selected_path = selected_path();
    // With no row to choose from, nothing is accepted and the dialog stays open.
    if (_selected_path && !_selected_path->isEmpty())
        accept();
}

void RecentDialog::open_folder_selected()
{
    open_folder_path(selected_path().value_or(QString()));
}

void RecentDialog::open_path(const QString &path)
{
    if (path.isEmpty())
        return;
    // Stored before accept(), so that selected_path() gives this path even if another row is
    // current.
    _selected_path = path;
    accept();
}

void RecentDialog::open_folder_path(const QString &path)
{
    open_library_folder(*path_worker, path);
}

// A stored choice comes first, then the current row, and nullopt if there is neither. A path can
// thus come back without a choice having been made, for instance after a cancel, so the dialog's
// result must be checked as well.
std::optional<QString> RecentDialog::selected_path() const
{
    if (_selected_path && !_selected_path->isEmpty())
        return _selected_path;
    const QListWidgetItem *item = list_widget->currentItem();
    if (!item)
        return std::nullopt;
    const QString path = item->data(Qt::UserRole).toString();
    if (!path.isEmpty())
        return path;
    return item->text();
}

QStringList RecentDialog::recent_files() const
{
    // Holds what the rows show now: without the paths found gone, and empty after clear_all().
    return _recent_files;
}

void RecentDialog::update_open_state()
{
}
