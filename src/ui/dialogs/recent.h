#pragma once
// The recent-files dialog: one row per recent file that still exists, whose
// launch and open-folder buttons show while the pointer rests on it. The
// dialog reads and writes no settings; the caller reads selected_path() and
// recent_files() after it has closed, and learns of "Clear all" through its
// callback.
//
// Also the few path helpers that both library dialogs share.
#include "core/path_worker.h"
#include "core/translations.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QEnterEvent;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QMouseEvent;

// True when a file or a folder exists at `path`; a relative path counts from
// the current folder, an empty path names nothing. Asks the disk: only off
// the window's thread.
bool library_path_exists(const QString &path);

// The folder that holds `path`, made absolute against the current folder;
// empty for an empty path.
QString library_holding_folder(const QString &path);

// Shows the folder that holds `path` in the system file browser, once a
// look on `worker` finds that it exists and is a folder (its share may not
// answer). Nothing when it is not.
void open_library_folder(PathWorker &worker, const QString &path);

// Looks at the rows' `paths` on `worker`, one job for each file system (a
// share that does not answer holds up its own rows only). Each job answers
// with its paths: the media key of each that exists, an empty key for each
// that names nothing. The jobs' numbers are returned.
using LibraryLooks = QHash<QString, QString>;
QList<quint64> look_at_library_paths(PathWorker &worker, const QStringList &paths,
                                     std::function<void(const LibraryLooks &)> answer);

// A tool tip that shows `text` exactly as written: text that Qt would take
// for markup is escaped and wrapped, anything else is returned unchanged.
QString plain_tool_tip(const QString &text);

class RecentDialog : public QDialog {
    Q_OBJECT
public:
    RecentDialog(QWidget *parent, const QStringList &recent_files, Translator t, std::function<void()> on_clear,
                 const QString &theme = QStringLiteral("system"));

    // Rebuilds the rows from the list given to the constructor; paths at
    // which nothing exists any more leave it, and the list, once a look
    // off this thread says so.
    void populate_list();
    // Empties the list, runs the clear callback; the dialog stays open.
    void clear_all();
    // Chooses the current row's path and accepts, when there is one.
    void open_selected();
    void open_folder_selected();
    // Chooses `path` and accepts the dialog; an empty path does nothing.
    void open_path(const QString &path);
    // Shows the folder of `path`; the dialog stays open.
    void open_folder_path(const QString &path);

    // The chosen path, else the current row's path; none without either.
    std::optional<QString> selected_path() const;
    // The recent paths still shown (pruned, or empty after "Clear all").
    QStringList recent_files() const;
    // Kept as the place where the foot buttons would follow the selection;
    // no button depends on it today.
    void update_open_state();

    // The text of the launch buttons' tool tips for the translation of
    // "open_selected": "Open" becomes "Launch", "Открыть" becomes "Запустить".
    static QString launch_text(const QString &open_text);

    // The rows' paths are looked at here.
    PathWorker *path_worker = nullptr;

private:
    void drop_gone_rows(const LibraryLooks &looks);

    Translator t;
    QStringList _recent_files;
    std::optional<QString> _selected_path;
    std::function<void()> _on_clear;
    QList<quint64> _looks;

public:
    QListWidget *list_widget = nullptr;
};

// The widget shown over one recent row. Pressing it (or its path text) makes
// its entry current; double-clicking it activates the entry's path; its
// action buttons show only while the pointer is over it.
class RecentRowWidget : public QWidget {
    Q_OBJECT
public:
    using Activate = std::function<void(const QString &)>;

    explicit RecentRowWidget(QWidget *parent = nullptr);

    // Ties the row to its list entry. Every call replaces all five values;
    // the row watches `label` for presses and double-clicks.
    void bind_item(QListWidget *list_widget, QListWidgetItem *item, const QString &path, Activate on_activate,
                   QLabel *label = nullptr);
    // The buttons to show while the pointer is over the row; hidden now.
    void set_action_buttons(const QList<QWidget *> &buttons);

    // The bound entry while it is still in its list, else null. The row
    // holds a persistent index, never the item itself: clearing the list
    // deletes the items before the row widgets are gone.
    QListWidgetItem *item() const;
    QString path() const { return _path; }
    QList<QWidget *> action_buttons() const;

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _set_current();
    bool is_activatable() const { return _on_activate && !_path.isEmpty(); }
    void set_actions_visible(bool visible);

    QList<QPointer<QWidget>> _actions;
    QPointer<QListWidget> _list_widget;
    QPersistentModelIndex _item;
    QString _path;
    Activate _on_activate;
    QPointer<QLabel> _label;
};
