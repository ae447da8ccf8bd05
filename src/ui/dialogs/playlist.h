#pragma once
// The media-library dialog: the window's playlist on one tab and the recent
// files on the other. A double-click chooses an entry and accepts; the window
// then reads selected_index() (a playlist row) or selected_path() (a recent
// file). The dialog keeps copies of the lists it is given; the window's own
// recent history is cleared only through the callback.
#include "core/path_worker.h"
#include "core/translations.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

class PlaylistDialog : public QDialog {
    Q_OBJECT
public:
    // Recent rows carry whether they are the file open in the player.
    static constexpr int is_current_role = Qt::UserRole + 1;
    // The text in front of the open file's row.
    static constexpr const char *kCurrentMarker = "> ";

    // `current_path` is the loaded file as it was opened, empty when none.
    // `initial_tab` "recent" opens on the recent tab, anything else on the
    // playlist tab.
    PlaylistDialog(QWidget *parent, const QStringList &playlist, int current_index, const QStringList &recent_files,
                   const QString &current_path, Translator t, std::function<void()> on_clear_recent,
                   const QString &theme = QStringLiteral("system"),
                   const QString &initial_tab = QStringLiteral("playlist"));

    void populate_list();
    void populate_recent_list();
    // A new playlist while the dialog is open (the window moved on).
    void refresh(const QStringList &playlist, int current_index);

    void open_selected();
    void open_recent_selected();
    void open_recent_path(const QString &path);
    void open_folder_path(const QString &path);
    void open_recent_folder_selected();
    // The current recent row's path; null when no recent row is current.
    QString recent_selected_path() const;
    bool is_recent_selected_current() const;

    std::optional<int> selected_index() const { return _selected_index; }
    std::optional<QString> selected_path() const { return _selected_path; }

    void clear_recent();
    void update_button_state();

    // The key that recognises the open file among the recent paths: the
    // media key used everywhere else, empty for an empty path. Asks the
    // disk: the rows take it from a look off this thread.
    static QString _normalized_path(const QString &path);
    // A playlist row's name: the last component of the path, or the whole
    // path when that is empty (a root), shown as every name is (see
    // core/shown_name.h); the rows keep the path as stored.
    static QString display_name(const QString &path);

    // The recent rows' paths are looked at here.
    PathWorker *path_worker = nullptr;

private:
    void mark_current_recent_rows();
    void take_shown_recent_files();
    void take_looks(const QHash<QString, QString> &looks);

    Translator t;
    QList<quint64> _looks;
    QHash<QString, QString> _keys;  // the recent paths' media keys, "" for none, as looked at
    QStringList _playlist;
    int _current_index;
    QStringList _recent_files;
    QString _current_path;
    std::optional<int> _selected_index;
    std::optional<QString> _selected_path;
    std::function<void()> _on_clear_recent;

public:
    QTabWidget *tabs = nullptr;
    QWidget *playlist_tab = nullptr;
    QWidget *recent_tab = nullptr;
    QLabel *empty_label = nullptr;
    QListWidget *list_widget = nullptr;
    QLabel *recent_empty_label = nullptr;
    QListWidget *recent_list_widget = nullptr;
    QPushButton *clear_recent_button = nullptr;
    QPushButton *open_recent_folder_button = nullptr;
    QPushButton *close_button = nullptr;
};
