// The main window's construction, its single-instance message handler, the
// recent-files bookkeeping and the auto-resume at start.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/media_key.h"
#include "core/paths.h"
#include "core/settings.h"
#include "ui/player/window.h"
#include "ui/widgets/background.h"
#include "ui/widgets/video_surface.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QMenu>
#include <QSignalSpy>
#include <QSlider>
#include <QStackedLayout>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

// Json values compared with their text in the failure message.
#define JSON_COMPARE(actual, expected) \
    QVERIFY2(Json(actual) == Json(expected), (Json(actual).dump() + " != " + Json(expected).dump()).c_str())

namespace {

// QFile::remove() on a missing file just returns false, so this can be called whether or not
// either file exists.
void remove_settings_file()
{
    QFile::remove(settings_path());
    QFile::remove(legacy_settings_path());
}

// The folder is created first because QFile does not make missing parents. QVERIFY here returns
// only from this helper: the failure is recorded, but the calling test runs on. The text is
// certain to be on disk once the QFile is destroyed at the end, which happens before the caller
// builds a window.
void write_settings_file(const QByteArray &text)
{
    QDir().mkpath(settings_dir());
    QFile file(settings_path());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Failures do not throw. A file that cannot be opened gives a null Json, and malformed text gives
// a discarded value because exceptions are switched off in parse(). On both, is_object() and
// contains() return false, so callers can test the result before looking up keys.
Json read_settings_file()
{
    QFile file(settings_path());
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

QString clip(const char *name) { return QDir(lumora_test::media_dir()).filePath(QString::fromLatin1(name)); }

// Builds one history entry as it is stored under "positions". last_open is in seconds since the
// epoch, but the small numbers used by most tests matter only by their order: 300 is newer than
// 200.
Json entry(const QString &path, qint64 last_open, qint64 pos = 0)
{
    return Json{{"path", path.toStdString()}, {"pos", pos}, {"last_open", last_open}, {"playing", false}};
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row. init() and cleanup() run around each row as well,
// so no row sees the settings another one left behind.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() { remove_settings_file(); }
    void cleanup() { remove_settings_file(); }

    // --- construction ---
    void construction_without_settings_file_writes_nothing();
    void construction_keeps_unknown_keys_and_prunes_missing_positions();
    void widget_tree_and_object_names();
    void command_menus();
    void stored_volume_and_mute_data();
    void stored_volume_and_mute();
    void remote_desktop_test_data();
    void remote_desktop_test();

    void geometry_survives_a_restart_data();
    void geometry_survives_a_restart();
    void click_on_video_toggles_controls_once();
    void arrow_keys_belong_to_the_player_window_only();

    // --- single-instance messages ---
    void ipc_message_data();
    void ipc_message();
    void ipc_path_with_control_character_data();
    void ipc_path_with_control_character();
    void ipc_open_folder_opens_its_first_video();
    void ipc_message_takes_instance_keys_from_file();
    void window_saves_never_undo_a_remembered_choice();

    // --- recent files and auto-resume ---
    void recent_list_order_and_pruning();
    void add_recent_file_keeps_position_and_place();
    void auto_resume_data();
    void auto_resume();
};

// The window lives in an inner block so that its destruction is over before the file is looked
// for. The test therefore covers both building and tearing down a window that was never shown.
void WindowTest::construction_without_settings_file_writes_nothing()
{
    {
        VideoPlayer window;
        QVERIFY(window.media_path.isEmpty());
        QVERIFY(window.controls_visible);
        QVERIFY(window.updating_slider);
        QCOMPARE(window.windowTitle(), QStringLiteral("Lumora"));
        QVERIFY(!window.isVisible());
        // No timer runs and no source is set until the first load.
        for (QTimer *timer : {window.controls_hide_timer, window.playlist_hide_timer, window.resume_seek_timer,
                              window.preview_seek_timer, window.position_save_timer, window.preview_pause_timer,
                              window.seek_flash_show_timer})
            QVERIFY(!timer->isActive());
        QVERIFY(window.player->source().isEmpty());
        QVERIFY(window.preview_player->source().isEmpty());
        // Only the main player is connected to an audio output. The preview player has none, so
        // seeking previews cannot be heard.
        QCOMPARE(window.player->audioOutput(), window.audio_output);
        QVERIFY(!window.preview_player->audioOutput());
    }
    QVERIFY(!QFile::exists(settings_path()));
}

// One of the two stored entries names a file that was never created, in a folder that does exist.
// It must leave the map on disk, while the entry for a real clip and a key the player does not
// know must come through the rewrite.
void WindowTest::construction_keeps_unknown_keys_and_prunes_missing_positions()
{
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.mp4");
    Json stored = {{"volume_level", 35}, {"future_option", {{"nested", true}}}, {"positions", Json::object()}};
    stored["positions"][normalize_media_path(gone).toStdString()] = entry(gone, 100);
    stored["positions"][normalize_media_path(clip("clip_a.mp4")).toStdString()] = entry(clip("clip_a.mp4"), 200);
    write_settings_file(QByteArray::fromStdString(stored.dump()));

    VideoPlayer window;
    // Which entries still name a file is asked off the window's thread.
    QVERIFY(lumora_test::wait_paths_answered(&window));
    // The file has to be read after the wait above. Read earlier, it could still hold the entry
    // that is about to be pruned.
    const Json on_disk = read_settings_file();
    QVERIFY(on_disk.is_object());
    JSON_COMPARE(on_disk["future_option"], (Json{{"nested", true}}));
    QCOMPARE(on_disk["positions"].size(), size_t(1));
    QVERIFY(on_disk["positions"].contains(normalize_media_path(clip("clip_a.mp4")).toStdString()));
    // Presetting the volume slider reaches no receiver, so nothing saved it.
    QCOMPARE(window.volume_slider->value(), 35);
    JSON_COMPARE(on_disk["volume_level"], Json(35));
}

void WindowTest::widget_tree_and_object_names()
{
    VideoPlayer window;
    const QStringList names = {"glassPanel", "videoFrame", "controlsFrame", "dockedPlaylistPanel",
                               "dockedPlaylistResizeHandle", "dockedMediaTabs", "dockedPinButton",
                               "dockedPlaylistList", "dockedRecentList"};
    for (const QString &name : names)
        QVERIFY2(window.findChild<QWidget *>(name), qPrintable(name));

    // The cast gives both sides the same pointer type, which the QCOMPARE template needs.
    QCOMPARE(window.centralWidget(), static_cast<QWidget *>(window.background));
    QCOMPARE(window.controls_frame->parentWidget(), window.video_frame);
    QCOMPARE(window.video_stack->currentWidget(), static_cast<QWidget *>(window.placeholder_label));
    QCOMPARE(window.video_stack->count(), 2);
    QVERIFY(window.docked_playlist_panel->isHidden());
    QCOMPARE(window.docked_media_tabs->count(), 2);
    // Never placed: the stop button and the title label stay without parent.
    QVERIFY(!window.stop_button->parentWidget());
    QVERIFY(!window.docked_playlist_title->parentWidget());
    QCOMPARE(window.play_button->size(), QSize(44, 44));
    QCOMPARE(window.play_button->iconSize(), QSize(40, 40));
    QCOMPARE(window.open_button->size(), QSize(36, 36));
    QCOMPARE(window.position_slider->maximum(), 1000);
    QCOMPARE(window.volume_slider->maximum(), 100);

    // Shown, the window is themed and the controls bar lies over the bottom
    // of the video frame.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.controls_frame->isVisible());
    QVERIFY(!window.controls_frame->styleSheet().isEmpty());
    const QRect bar = window.controls_frame->geometry();
    // The bar's geometry is relative to its parent, the video frame. It keeps 12 pixels on each
    // side, so a frame 800 wide gives a bar 776 wide. QRect::bottom() is the last row inside the
    // rectangle, hence the + 1: in a frame 600 high, bottom() is 587 and the edge lies at 588,
    // which is 600 - 12.
    QCOMPARE(bar.left(), 12);
    QCOMPARE(bar.width(), window.video_frame->width() - 24);
    QCOMPARE(bar.bottom() + 1, window.video_frame->height() - 12);
    QVERIFY(!window.placeholder_label->text().isEmpty());
    QVERIFY(!window.stop_button->isVisible());

    // The painted window is not blank: the bar and the placeholder are drawn.
    const QImage image = window.grab().toImage();
    QVERIFY(!image.isNull());
    // mapTo() turns the bar's centre from frame into window coordinates, as the image covers the
    // whole window. One difference in either pair of pixels is enough. An image filled with a
    // single colour fails both comparisons.
    QVERIFY(image.pixelColor(bar.center() + window.video_frame->mapTo(&window, QPoint())) != image.pixelColor(5, 5)
            || image.pixelColor(window.width() / 2, 5) != image.pixelColor(5, window.height() - 5));
}

void WindowTest::command_menus()
{
    // The language is fixed because the menu texts are compared literally and would otherwise
    // depend on the chosen language.
    write_settings_file(R"({"language": "en"})");
    VideoPlayer window;
    QStringList texts;
    for (QAction *action : window.open_menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts, (QStringList{"Open", "Open folder", "Settings", "-", "About"}));
    texts.clear();
    for (QAction *action : window.context_menu->actions())
        texts << action->text();
    QCOMPARE(texts, (QStringList{"Open", "Open folder", "Settings"}));
    // An action lists the objects it was added to. An empty list shows that this one exists but
    // sits in no menu or widget.
    QVERIFY(window.playlist_action->associatedObjects().isEmpty());
    QCOMPARE(window.open_button->popupMode(), QToolButton::InstantPopup);
}

void WindowTest::stored_volume_and_mute_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<bool>("slider_visible");
    QTest::newRow("80 muted") << QByteArray(R"({"volume_level": 80, "volume_muted": true})") << true << false;
    QTest::newRow("80 unmuted") << QByteArray(R"({"volume_level": 80, "volume_muted": false})") << false << true;
    // A level of 0 overrides the stored flag: though "volume_muted" is false, the window starts
    // muted and hides the slider, just as in the first row.
    QTest::newRow("0 unmuted starts muted") << QByteArray(R"({"volume_level": 0, "volume_muted": false})") << true << false;
}

void WindowTest::stored_volume_and_mute()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, muted);
    QFETCH(bool, slider_visible);
    write_settings_file(stored);
    // The lambda closes the file again before the window is built. The later comparison is byte
    // for byte, so even a rewrite with the same values but other spacing or key order would fail
    // it.
    const QByteArray before = [] { QFile f(settings_path()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    VideoPlayer window;
    QCOMPARE(window.is_muted, muted);
    QCOMPARE(window.audio_output->isMuted(), muted);
    // isHidden() is used because the window is never shown. isVisible() would be false for the
    // slider in all rows, while isHidden() tells whether the slider itself was hidden.
    QCOMPARE(!window.volume_slider->isHidden(), slider_visible);
    QFile f(settings_path());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// A null QByteArray() stands for a variable that is not set, and QByteArray("") for one set to
// nothing. The rows expect surrounding blanks and letter case to be ignored: " rdp-tcp#12 " counts
// as remote, while " console " and a client name of blanks do not.
void WindowTest::remote_desktop_test_data()
{
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QByteArray>("client");
    QTest::addColumn<bool>("remote");
    QTest::newRow("rdp session") << QByteArray("RDP-Tcp#0") << QByteArray() << true;
    QTest::newRow("rdp lower with blanks") << QByteArray(" rdp-tcp#12 ") << QByteArray() << true;
    QTest::newRow("console") << QByteArray("Console") << QByteArray("") << false;
    QTest::newRow("client name only") << QByteArray() << QByteArray("LAPTOP-7") << true;
    QTest::newRow("client console lower") << QByteArray() << QByteArray(" console ") << false;
    QTest::newRow("client blanks") << QByteArray() << QByteArray("   ") << false;
}

void WindowTest::remote_desktop_test()
{
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, client);
    QFETCH(bool, remote);
    const auto set = [](const char *name, const QByteArray &value) {
        // isNull() keeps unset and empty apart; isEmpty() would treat both as unset.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("SESSIONNAME", session);
    set("CLIENTNAME", client);
    QCOMPARE(VideoPlayer::_is_remote_desktop_session(), remote);
    // The environment belongs to the whole process, so the values are taken out again before other
    // tests build their windows.
    qunsetenv("SESSIONNAME");
    qunsetenv("CLIENTNAME");
}

// An empty "stored" means that a real window writes the geometry first; otherwise the given text
// is put into the file. The two bad texts must both lead to the size of a first start, one made up
// of base64 characters and one that is not.
void WindowTest::geometry_survives_a_restart_data()
{
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QByteArray>("stored");
    // None: the size of a first start (1100x700, or less where the test's
    // screen is smaller).
    QTest::addColumn<QSize>("expected");
    QTest::newRow("remembered") << true << QByteArray() << QSize(640, 420);
    QTest::newRow("not remembered") << false << QByteArray() << QSize();
    QTest::newRow("damaged blob ignored") << true << QByteArray("bm90IGEgZ2VvbWV0cnk=") << QSize();
    QTest::newRow("not base64 ignored") << true << QByteArray("%%%") << QSize();
}

void WindowTest::geometry_survives_a_restart()
{
    QFETCH(bool, remember);
    QFETCH(QByteArray, stored);
    QFETCH(QSize, expected);
    // A default QSize is -1 by -1 and so not valid, which marks the rows that expect the first
    // size. That size depends on the screen, so it is measured on a temporary window with no
    // settings file. This comes before the row's settings are written, so that they cannot
    // influence the measurement.
    if (!expected.isValid()) {
        QFile::remove(settings_path());
        expected = VideoPlayer().size();
        QVERIFY(expected.width() <= 1100 && expected.height() <= 700);
    }
    Json settings = {{"remember_window_position", remember}, {"minimize_to_tray", false}};
    if (!stored.isEmpty())
        settings["window_geometry"] = stored.toStdString();
    write_settings_file(QByteArray::fromStdString(settings.dump()));
    // The row with remembering off goes through this block too. Its window is also resized to
    // 640x420 and closed, so the setting alone decides whether the next window takes that size.
    if (stored.isEmpty()) {
        VideoPlayer window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(640, 420);
        // A resize of a shown window may take effect later, so the size is polled. Closing before
        // it has settled could store the old one.
        QTRY_COMPARE(window.size(), QSize(640, 420));
        QVERIFY(window.close());  // no notification area here: a real close
    }
    // This window is never shown, so the size has to be in place when the constructor returns.
    VideoPlayer again;
    QCOMPARE(again.size(), expected);
}

void WindowTest::click_on_video_toggles_controls_once()
{
    VideoPlayer window;
    window.showMaximized();  // no window drag: the press reaches the toggle rule
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.load_media(clip("clip_a.mp4"));
    // The path is checked off the window's thread, so the load can only be complete after the
    // answer has arrived.
    QVERIFY(lumora_test::wait_paths_answered(&window));
    QTRY_VERIFY(window.has_loaded_media());
    QVERIFY(window.controls_visible);
    // One press passes the filter several times (the application's filter,
    // the widget's own, and again for each parent it propagates to).
    QTest::mouseClick(window.video_widget, Qt::LeftButton, {}, QPoint(40, 40));
    // If each pass through the filter toggled, an even number of passes would cancel out and leave
    // the controls visible here. The second click then shows that the toggle also works the other
    // way.
    QVERIFY(!window.controls_visible);
    QTest::mouseClick(window.video_widget, Qt::LeftButton, {}, QPoint(60, 40));
    QVERIFY(window.controls_visible);
}

// Up and Down change the volume in the player window, but a list in another
// window (Qt's own file dialog, for one) keeps its arrow keys.
void WindowTest::arrow_keys_belong_to_the_player_window_only()
{
    VideoPlayer window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    QTRY_VERIFY(window.isActiveWindow());
    // The starting volume is read, not assumed. One press takes 5 off, for example 50 to 45, so
    // the comparison needs a start of at least 5.
    const int start = window.volume_slider->value();
    QTest::keyClick(&window, Qt::Key_Down);
    QCOMPARE(window.volume_slider->value(), start - 5);

    // The dialog has the player as its parent yet is a window of its own. Declared after the
    // player window, it is destroyed first and removes itself from its parent, so it is not
    // deleted twice.
    QDialog dialog(&window);
    auto *list = new QListWidget(&dialog);
    list->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    list->setCurrentRow(0);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    list->setFocus();
    QTRY_VERIFY(dialog.isActiveWindow());
    QTest::keyClick(list, Qt::Key_Down);
    // The key must have moved the list from row 0 to row 1, and the volume must still be the
    // single step below its start. Both together show that the press went to the list and was not
    // used twice.
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(window.volume_slider->value(), start - 5);
}

// "shown" is false only for lines that are empty or blank. An empty "loaded" means that the window
// comes forward without a file, as it does for unknown text, missing files and relative paths. The
// marker is case-sensitive, and blanks around the message and after the marker are dropped.
void WindowTest::ipc_message_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("loaded");
    const QString a = clip("clip_a.mp4");
    QTest::newRow("empty line") << QString() << false << QString();
    QTest::newRow("blank line") << QStringLiteral("  \t ") << false << QString();
    QTest::newRow("show") << QStringLiteral("SHOW") << true << QString();
    QTest::newRow("other text") << QStringLiteral("hello") << true << QString();
    QTest::newRow("open existing") << QStringLiteral("OPEN::") + a << true << a;
    QTest::newRow("open with blanks") << QStringLiteral("  OPEN::   ") + a + QStringLiteral("  ") << true << a;
    QTest::newRow("open missing") << QStringLiteral("OPEN::/no/such/file.mp4") << true << QString();
    QTest::newRow("open nothing") << QStringLiteral("OPEN::   ") << true << QString();
    QTest::newRow("marker in lower case") << QStringLiteral("open::") + a << true << QString();
    // Relative paths name clips in this test's working folder, yet are refused.
    QTest::newRow("open relative") << QStringLiteral("OPEN::clip_a.mp4") << true << QString();
    QTest::newRow("open dotted relative") << QStringLiteral("OPEN::./clip_a.mp4") << true << QString();
}

void WindowTest::ipc_message()
{
    QFETCH(QString, message);
    QFETCH(bool, shown);
    QFETCH(QString, loaded);
    const QString cwd = QDir::currentPath();
    // The working folder is changed so that the relative rows do name existing files. Their
    // refusal then comes from the path being relative and not from the file being absent.
    QVERIFY(QDir::setCurrent(lumora_test::media_dir()));
    VideoPlayer window;
    window.handle_ipc_message(message);
    QVERIFY(lumora_test::wait_paths_answered(&window));
    // Restored ahead of the comparisons, because a failing QCOMPARE leaves the function at once
    // and later tests would run in the wrong folder.
    QDir::setCurrent(cwd);
    QCOMPARE(window.isVisible(), shown);
    QCOMPARE(window.media_path, loaded);
    if (!loaded.isEmpty()) {
        // Loading with autoplay: the clip starts playing.
        QTRY_COMPARE_WITH_TIMEOUT(window.player->playbackState(), QMediaPlayer::PlayingState, 20000);
    }
}

void WindowTest::ipc_path_with_control_character_data()
{
    QTest::addColumn<QString>("name");  // of a playable file made for the case
    QTest::addColumn<QString>("tail");  // what follows its path in the message
    // The NUL is added as a QChar because a string converted from a C literal ends at the first
    // NUL. The C1 character below is also a QChar: as a lone byte in a literal it would not be
    // valid UTF-8.
    const QChar nul(0);
    QTest::newRow("NUL then another path") << "x.mp4" << QString(nul) + "/etc/passwd";
    QTest::newRow("NUL at the end") << "x.mp4" << QString(nul);
    QTest::newRow("tab") << "x\t.mp4" << QString();
    QTest::newRow("escape") << "x\x1b[2J.mp4" << QString();
    QTest::newRow("bell") << "\ax.mp4" << QString();
    QTest::newRow("delete") << "x\x7f.mp4" << QString();
    QTest::newRow("C1 control") << QString("x") + QChar(0x9b) + ".mp4" << QString();
}

void WindowTest::ipc_path_with_control_character()
{
    // A path holding a control character only brings the window forward:
    // nothing is loaded, named in the title or kept in the history, even
    // where a file answers to it (or to the part before a NUL).
    QFETCH(QString, name);
    QFETCH(QString, tail);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(name);
    // The file really exists under the odd name, so a refusal cannot be put down to a missing
    // file. The test needs a file system that accepts control characters in names.
    QVERIFY(QFile::copy(clip("clip_a.mp4"), file));
    VideoPlayer window;
    window.handle_ipc_message(QStringLiteral("OPEN::") + file + tail);
    QVERIFY(lumora_test::wait_paths_answered(&window));
    QVERIFY(window.isVisible());
    QVERIFY(window.media_path.isEmpty());
    QCOMPARE(window.windowTitle(), QStringLiteral("Lumora"));
    // History is checked in memory and on disk, and a missing map counts as an empty one.
    // contains() has to come first: on the const value below, operator[] must not be used with a
    // key that is absent. If no file was written, the null Json passes through the same first
    // half.
    QVERIFY(!window.settings.contains("positions") || window.settings["positions"].empty());
    const Json on_disk = read_settings_file();
    QVERIFY(!on_disk.contains("positions") || on_disk["positions"].empty());
}

void WindowTest::ipc_open_folder_opens_its_first_video()
{
    VideoPlayer window;
    window.handle_ipc_message(QStringLiteral("OPEN::") + lumora_test::media_dir());
    QVERIFY(lumora_test::wait_paths_answered(&window));
    QVERIFY(window.isVisible());
    // The folder itself is never taken for a media file.
    QTRY_VERIFY_WITH_TIMEOUT(!window.media_path.isEmpty(), 10000);
    QVERIFY(QFileInfo(window.media_path).isFile());
    // This ties the test to the media folder: a clip that the player puts ahead of clip_a.mp4
    // would change the result. The playlist size is only a lower bound, so further clips do no
    // harm there.
    QCOMPARE(QFileInfo(window.media_path).fileName(), QStringLiteral("clip_a.mp4"));
    QVERIFY(window.playlist.size() >= 4);
    const Json on_disk = read_settings_file();
    QVERIFY(!on_disk["positions"].contains(normalize_media_path(lumora_test::media_dir()).toStdString()));
}

void WindowTest::ipc_message_takes_instance_keys_from_file()
{
    write_settings_file(R"({"instance_remember_choice": false, "instance_choice": "open"})");
    VideoPlayer window;
    // The file changes after the window has read it, so memory holds false and "open" while the
    // file holds true and "new". The message must bring in the file's values.
    write_settings_file(R"({"instance_remember_choice": true, "instance_choice": "new"})");
    window.handle_ipc_message(QString());  // an empty line still takes the keys
    JSON_COMPARE(window.settings["instance_remember_choice"], Json(true));
    JSON_COMPARE(window.settings["instance_choice"], Json("new"));
    QVERIFY(!window.isVisible());

    // Memory now holds true and "new". With the file gone, the next message must set both keys
    // back to their defaults instead of keeping what was loaded.
    remove_settings_file();  // no file: the defaults
    window.handle_ipc_message(QStringLiteral("SHOW"));
    QVERIFY(lumora_test::wait_paths_answered(&window));
    JSON_COMPARE(window.settings["instance_remember_choice"], Json(false));
    JSON_COMPARE(window.settings["instance_choice"], Json("open"));
}

void WindowTest::window_saves_never_undo_a_remembered_choice()
{
    write_settings_file(R"({"instance_remember_choice": false, "instance_choice": "open", "time_display_mode": 0})");
    VideoPlayer window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A later start remembers "new" in the file while this window runs...
    Json later = read_settings_file();
    later["instance_remember_choice"] = true;
    later["instance_choice"] = "new";
    write_settings_file(QByteArray::fromStdString(later.dump()));
    // ...and then the window saves (a click on the time label cycles its mode).
    QTest::mouseClick(window.time_label, Qt::LeftButton);
    const Json on_disk = read_settings_file();
    // The mode going from 0 to 1 proves that the window did save. Without this check the two below
    // would also pass if nothing had been written.
    JSON_COMPARE(on_disk["time_display_mode"], Json(1));
    JSON_COMPARE(on_disk["instance_remember_choice"], Json(true));
    JSON_COMPARE(on_disk["instance_choice"], Json("new"));
}

void WindowTest::recent_list_order_and_pruning()
{
    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.mp4");
    Json stored = {{"positions", Json::object()}};
    auto &positions = stored["positions"];
    positions["k1"] = entry(clip("clip_a.mp4"), 100);
    positions["k2"] = entry(clip("clip_b.mp4"), 300);
    positions["k3"] = entry(clip("clip_c.mkv"), 100);  // tie with k1: map order
    // This entry has no "last_open" and must sort behind all that have one. The expected order is
    // k2 with 300, k1 and k3 with 100 each, then k4.
    positions["k4"] = Json{{"path", clip("long_a.mp4").toStdString()}, {"pos", 0}, {"playing", false}};
    write_settings_file(QByteArray::fromStdString(stored.dump()));

    VideoPlayer window;
    QCOMPARE(window.get_recent_list(),
             (QStringList{clip("clip_b.mp4"), clip("clip_a.mp4"), clip("clip_c.mkv"), clip("long_a.mp4")}));

    // Entries that went away, are no map or have no path leave the map, and
    // the file is written for it.
    window.settings["positions"]["k5"] = entry(gone, 900);
    window.settings["positions"]["k6"] = "not a map";
    window.settings["positions"]["k7"] = entry(QString(), 900);
    // What is gone is found off the window's thread; the list drops it then.
    window.get_recent_list();
    QVERIFY(lumora_test::wait_paths_answered(&window));
    // The call before the wait only sets off the file checks. Of seven entries, k5, k6 and k7 are
    // dropped, which leaves four in the list, in memory and on disk.
    QCOMPARE(window.get_recent_list().size(), 4);
    QCOMPARE(window.settings["positions"].size(), size_t(4));
    QCOMPARE(read_settings_file()["positions"].size(), size_t(4));

    window.clear_recent_positions();
    QVERIFY(window.get_recent_list().isEmpty());
    // Clearing leaves an empty map in the file; the key itself stays.
    JSON_COMPARE(read_settings_file()["positions"], Json::object());
}

void WindowTest::add_recent_file_keeps_position_and_place()
{
    VideoPlayer window;
    window.settings["positions"] = Json::object();
    const std::string key_a = normalize_media_path(clip("clip_a.mp4")).toStdString();
    // The entry starts with an old time of 5 and a position of 4321. Opening the clip again must
    // renew the first and keep the second.
    window.settings["positions"][key_a] = entry(clip("clip_a.mp4"), 5, 4321);
    window.add_recent_file(clip("clip_b.mp4"));
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    window.add_recent_file(clip("clip_a.mp4"));
    const Json on_disk = read_settings_file()["positions"];
    QCOMPARE(on_disk.begin().key(), key_a);  // kept its place
    JSON_COMPARE(on_disk[key_a]["pos"], Json(4321));
    // The clock is read just before the call and counts whole seconds, so an equal value is right
    // when both fall within the same second.
    QVERIFY(on_disk[key_a]["last_open"].get<qint64>() >= before);
    const std::string key_b = normalize_media_path(clip("clip_b.mp4")).toStdString();
    JSON_COMPARE(on_disk[key_b]["pos"], Json(0));
}

void WindowTest::auto_resume_data()
{
    QTest::addColumn<bool>("resume_playback");
    QTest::addColumn<bool>("auto_resume_last");
    QTest::addColumn<bool>("newest_deleted");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both on") << true << true << false << clip("clip_b.mp4");
    QTest::newRow("newest gone: next newest") << true << true << true << clip("clip_a.mp4");
    QTest::newRow("auto resume off") << true << false << false << QString();
    // Both settings must be on: here auto resume is on, yet nothing starts because resuming as
    // such is off.
    QTest::newRow("resume off") << false << true << false << QString();
}

void WindowTest::auto_resume()
{
    QFETCH(bool, resume_playback);
    QFETCH(bool, auto_resume_last);
    QFETCH(bool, newest_deleted);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString gone = dir.filePath("gone.mp4");
    Json stored = {{"resume_playback", resume_playback}, {"auto_resume_last", auto_resume_last},
                   {"positions", Json::object()}};
    auto &positions = stored["positions"];
    // The oldest entry, with time 0, is put in first, so picking simply the first one inserted
    // would give the wrong clip. Normally clip_b wins with 300. In the deleted row clip_b is not
    // stored, the entry with 999 has lost its file, and clip_a and long_a tie at 200.
    positions[normalize_media_path(clip("clip_c.mkv")).toStdString()] = entry(clip("clip_c.mkv"), 0);
    positions[normalize_media_path(clip("clip_a.mp4")).toStdString()] = entry(clip("clip_a.mp4"), 200);
    positions[normalize_media_path(clip("long_a.mp4")).toStdString()] = entry(clip("long_a.mp4"), 200);  // tie: earlier wins
    if (newest_deleted) {
        // The file exists while the window is built and is removed just before the resume call.
        // The resume therefore has to pass over a newest entry whose file has only now gone.
        QFile::copy(clip("clip_b.mp4"), gone);
        positions[normalize_media_path(gone).toStdString()] = entry(gone, 999);
    } else {
        positions[normalize_media_path(clip("clip_b.mp4")).toStdString()] = entry(clip("clip_b.mp4"), 300);
    }
    write_settings_file(QByteArray::fromStdString(stored.dump()));

    VideoPlayer window;
    if (newest_deleted)
        QVERIFY(QFile::remove(gone));
    const bool started = window.auto_resume_last_media();
    // The return value tells at once whether a clip was chosen; the path itself is compared after
    // the wait, when the load has gone through.
    QCOMPARE(started, !expected.isEmpty());
    QVERIFY(lumora_test::wait_paths_answered(&window));
    QCOMPARE(window.media_path, expected);
    if (started)
        QVERIFY(!window.auto_resume_last_media());  // something is loaded now
}

// The moc file is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
LUMORA_TEST_MAIN(WindowTest)
#include "tst_window.moc"
