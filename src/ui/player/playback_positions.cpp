// Saved positions, the time text and the window title.
#include "ui/player/window.h"

#include "core/media_key.h"
#include "core/protected_folders.h"
#include "core/settings.h"
#include "core/translations.h"
#include "ui/dialogs/delete_after_view.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QSlider>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include "ui/player/playback_helpers.h"

using namespace playback_detail;

// ===========================================================================
// Saved positions
// ===========================================================================

void PlaybackMixin::save_playback_position(bool reset, bool force)
{
    auto &w = self();
    if (w.media_path.isEmpty() || w.media_key.isEmpty())
        return;
    // A file whose load did not resolve has no place of its own yet (the
    // player reports 0, or the file before it): its saved entry stays as it
    // was, to be taken up when the file loads.
    if (w.load_unplayable() || !w.load_reached_media())
        return;

    qint64 position = 0;
    bool ended = false;
    if (!reset) {
        if (w.pending_seek) {
            // The resume seek has not reached its target yet: the player
            // reports a position near 0 meanwhile, which must not replace
            // the saved one.
            position = *w.pending_seek;
        } else if (w.resume_seek_target) {
            position = clamp_resume_target(*w.resume_seek_target, w.duration);
        } else if (w.player->mediaStatus() == QMediaPlayer::EndOfMedia) {
            // A file that ended stays at its start: the player still reports
            // a position near the end until something else is loaded.
            ended = true;
            position = 0;
        } else {
            position = w.player->position();
        }
    }

    double now = 0.0;
    if (!reset && !force) {
        if (position <= 0)
            return;
        if (std::llabs(position - w.last_saved_position) < 1000)
            return;
        now = monotonic_seconds();
        if (now - w.last_saved_ts < 1.0)
            return;
    } else {
        now = monotonic_seconds();
    }

    Json &positions = w.settings["positions"];
    if (!positions.is_object())
        positions = Json::object();
    const std::string key = w.media_key.toStdString();
    Json entry = Json::object();
    const auto found = positions.find(key);
    if (found != positions.end() && found->is_object())
        entry = *found;
    entry["path"] = py::to_json(w.media_path);
    entry["pos"] = position;
    entry["playing"] = !reset && !ended && w.player->playbackState() == QMediaPlayer::PlayingState;
    if (!entry.contains("last_open"))
        entry["last_open"] = 0;
    positions[key] = entry;
    w.persist_settings();
    w.last_saved_position = position;
    w.last_saved_ts = now;
}

namespace {

// The latest place the back end can seek to: it counts time in nanoseconds,
// in a signed 64-bit number.
constexpr qint64 kLatestPlaceMs = std::numeric_limits<qint64>::max() / 1000000;

// A saved entry with its place brought into range: the settings file may hold
// any number there (a hand may have edited it). A place before the start is
// none; one past the latest the back end can seek to is that latest place,
// past the end of any file, which the resume takes as the file's end.
Json with_place_in_range(Json entry)
{
    const auto pos = entry.find("pos");
    if (pos != entry.end() && py::truthy(*pos))
        *pos = std::clamp<qint64>(py::int_or(*pos, 0), 0, kLatestPlaceMs);
    return entry;
}

} // namespace

std::optional<Json> PlaybackMixin::get_saved_position(const QString &media_key)
{
    auto &w = self();
    const auto it = w.settings.find("positions");
    if (it == w.settings.end() || !it->is_object())
        return std::nullopt;
    const Json &positions = *it;
    const auto direct = positions.find(media_key.toStdString());
    if (direct != positions.end() && direct->is_object())
        return with_place_in_range(*direct);
    // An entry kept under another key (one the disk could not resolve when
    // it was stored): found by its path as the text tells it. Resolving
    // each would ask the disk, whose shares may not answer.
    for (const auto &item : positions.items()) {
        const Json &value = item.value();
        if (!value.is_object())
            continue;
        const QString path = py::str_or(value, "path");
        if (path.isEmpty())
            continue;
        if (lexical_media_key(path) == media_key)
            return with_place_in_range(value);
    }
    return std::nullopt;
}

QString PlaybackMixin::known_media_key(const QString &path)
{
    auto &w = self();
    if (!path.isEmpty() && !w.media_key.isEmpty() && path == w.media_path)
        return w.media_key;
    return lexical_media_key(path);
}

bool PlaybackMixin::same_media(const QString &a, const QString &b)
{
    return lexical_media_key(a) == lexical_media_key(b) || known_media_key(a) == known_media_key(b);
}

void PlaybackMixin::remove_from_recent_positions(const QString &path)
{
    auto &w = self();
    if (path.isEmpty())
        return;
    // Entries are kept under keys resolved off this thread when they were
    // saved; resolving the path again here would ask its share, which may
    // not answer. The path's known key, or its text, finds them.
    const QString key = known_media_key(path);
    const QString text_key = lexical_media_key(path);
    Json positions = Json::object();
    const auto it = w.settings.find("positions");
    if (it != w.settings.end() && it->is_object())
        positions = *it;
    std::vector<std::string> doomed;
    for (const auto &item : positions.items()) {
        const QString stored = QString::fromStdString(item.key());
        if (stored == key || stored == text_key) {
            doomed.push_back(item.key());
            continue;
        }
        const Json &value = item.value();
        if (!value.is_object())
            continue;
        const QString entry_path = py::str_or(value, "path");
        if (!entry_path.isEmpty() && lexical_media_key(entry_path) == text_key)
            doomed.push_back(item.key());
    }
    if (doomed.empty())
        return;
    for (const auto &k : doomed)
        positions.erase(k);
    w.settings["positions"] = positions;
    w.persist_settings();
}

// ===========================================================================
// Time text and window title
// ===========================================================================

QString PlaybackMixin::format_time_for(double value, qint64 duration)
{
    qint64 seconds = 0;
    if (std::isfinite(value)) {
        const qint64 ms = qint64(std::trunc(value));
        seconds = ms / 1000;  // whole seconds; milliseconds are dropped
        if (seconds < 0)
            seconds = 0;
    }
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds % 3600) / 60;
    const qint64 secs = seconds % 60;
    auto two = [](qint64 n) { return QString::number(n).rightJustified(2, QLatin1Char('0')); };
    if (duration >= 3600000)
        return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(secs);
    return two(minutes) + QLatin1Char(':') + two(secs);
}

QString PlaybackMixin::format_time(double value)
{
    return format_time_for(value, self().duration);
}

void PlaybackMixin::update_window_title()
{
    auto &w = self();
    if (w._title_held)
        return;
    const QString base = w.t(QStringLiteral("app_title"));
    // A file that could not be played keeps its name there beside its notice,
    // as a file without a picture does beside the placeholder naming it.
    const bool shown = w.video_stack
                       && (w.video_stack->currentWidget() == w.video_widget || w.load_unplayable() || w._sound_only);
    QString title = base;
    if (!w.media_path.isEmpty() && shown) {
        // Qt takes "[*]" in a title for the place of its modified marker and
        // leaves it out; "[*][*]" shows as "[*]". In a file name it is text.
        QString name = file_name_of(w.media_path);
        name.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
        title += QStringLiteral(" - ") + name;
    }
    if (title == w.windowTitle())
        return;
    // The title reaches the screen as it is set; the window's content only
    // at its next paint, which may come after much else. Painted first, the
    // picture, the notice and the playlist's mark are on screen when the
    // title names the file they are of.
    if (w.isVisible())
        w.repaint();
    w.setWindowTitle(title);
}
