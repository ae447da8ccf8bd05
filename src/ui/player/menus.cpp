// The commands: file and folder choosers, the docked playlist toggle, and the
// dialogs.
#include "ui/player/menus.h"
#include "ui/player/window.h"

#include "ui/dialogs/about.h"
#include "ui/dialogs/playlist.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QTabWidget>

VideoPlayer &MenusMixin::self() { return static_cast<VideoPlayer &>(*this); }

QString MenusMixin::media_file_filter()
{
    auto &w = self();
    QStringList patterns;
    for (const QString &extension : PlaybackMixin::SUPPORTED_VIDEO_EXTENSIONS)
        patterns << QStringLiteral("*") + extension;
    return QStringLiteral("%1 (%2);;%3 (*)")
        .arg(w.t(QStringLiteral("video_files")), patterns.join(QLatin1Char(' ')), w.t(QStringLiteral("all_files")));
}

void MenusMixin::open_file()
{
    auto &w = self();
    const QStringList files =
        QFileDialog::getOpenFileNames(&w, w.t(QStringLiteral("open_video")), QDir::homePath(), media_file_filter());
    if (!files.isEmpty())
        w.set_playlist(files, 0, true);
}

void MenusMixin::open_directory()
{
    auto &w = self();
    const QString folder = QFileDialog::getExistingDirectory(&w, w.t(QStringLiteral("open_directory")), QDir::homePath());
    if (folder.isEmpty())
        return;
    const QStringList list = PlaybackMixin::playlist_for_directory(folder);
    if (!list.isEmpty())
        w.set_playlist(list, 0, true);
}

void MenusMixin::open_playlist_dialog()
{
    self().toggle_docked_playlist();
}

void MenusMixin::open_media_library_dialog(const QString &initial_tab)
{
    auto &w = self();
    PlaylistDialog dialog(&w, w.playlist, w.playlist_index, w.get_recent_list(), w.media_path, w.t,
                          [&w] { w.clear_recent_positions(); },
                          py::str_or(w.settings, "theme", QStringLiteral("system")), initial_tab);
    // Held while the dialog runs, so that playlist changes reach its playlist
    // tab; let go on every way out, an exception included.
    w.playlist_dialog = &dialog;
    struct Release {
        QPointer<QDialog> &held;
        ~Release() { held = nullptr; }
    } release{w.playlist_dialog};

    if (dialog.exec() != QDialog::Accepted)
        return;
    const std::optional<QString> path = dialog.selected_path();
    const std::optional<int> index = dialog.selected_index();
    w.playlist_dialog = nullptr;
    if (path && !path->isEmpty())
        w.load_media(*path, true);
    else if (index)
        w.play_playlist_index(*index, true);
}

void MenusMixin::open_recent_dialog()
{
    open_media_library_dialog(QStringLiteral("recent"));
}

void MenusMixin::open_settings()
{
    // The settings dialog is not part of the program yet; the command stays
    // harmless until it is.
}

void MenusMixin::open_about_dialog()
{
    auto &w = self();
    AboutDialog dialog(&w, w.t, py::str_or(w.settings, "theme", QStringLiteral("system")));
    dialog.exec();
}
