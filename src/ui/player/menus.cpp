// The commands: file and folder choosers, the docked playlist toggle, and the
// dialogs.
#include "ui/player/menus.h"
#include "ui/player/window.h"

#include "ui/dialogs/about.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>
#include <QTabWidget>

VideoPlayer &MenusMixin::self() { return static_cast<VideoPlayer &>(*this); }

QString MenusMixin::media_file_filter()
{
    auto &w = self();
    // The folder playlist's eight extensions, in the chooser's own order.
    const QString patterns = QStringLiteral("*.mp4 *.mkv *.avi *.mov *.flv *.webm *.wmv *.m4v");
#ifdef Q_OS_WIN
    const QString everything = QStringLiteral("*.*");
#else
    // "*.*" would hide the files whose names have no dot.
    const QString everything = QStringLiteral("*");
#endif
    return QStringLiteral("%1 (%2);;%3 (%4)")
        .arg(w.t(QStringLiteral("video_files")), patterns, w.t(QStringLiteral("all_files")),
             everything);
}

void MenusMixin::open_file()
{
    auto &w = self();
    const QStringList files =
        QFileDialog::getOpenFileNames(&w, w.t(QStringLiteral("open_video")), QDir::homePath(), media_file_filter());
    // Exit chosen while the chooser was open: the players are released.
    if (w.allow_close)
        return;
    if (!files.isEmpty())
        w.set_playlist(files, 0, true);
}

void MenusMixin::open_directory()
{
    auto &w = self();
    const QString folder = QFileDialog::getExistingDirectory(&w, w.t(QStringLiteral("open_directory")), QDir::homePath());
    if (folder.isEmpty() || w.allow_close)
        return;
    const QStringList list = PlaybackMixin::playlist_for_directory(folder);
    if (!list.isEmpty())
        w.set_playlist(list, 0, true);
}

void MenusMixin::open_playlist_dialog()
{
    self().toggle_docked_playlist();
}

void MenusMixin::open_media_library_dialog(int initial_tab)
{
    // Until the media-library dialog exists, the docked panel shows the
    // requested tab; nothing in the window calls this yet.
    auto &w = self();
    if (w.docked_media_tabs)
        w.docked_media_tabs->setCurrentIndex(initial_tab);
    w.set_docked_playlist_visible(true);
}

void MenusMixin::open_recent_dialog()
{
    open_media_library_dialog(1);
}

void MenusMixin::open_settings()
{
    // The settings dialog is not part of the program yet; the command stays
    // harmless until it is.
}

void MenusMixin::open_about_dialog()
{
    auto &w = self();
    AboutDialog dialog(&w, w.t, w.theme_setting());
    dialog.exec();
}
