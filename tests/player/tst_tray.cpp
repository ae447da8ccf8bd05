// The notification-area menu and its actions, restoring and hiding the
// window, and Exit while a dialog is open. Offscreen there is no notification
// area, so each test gives the window an icon of its own before building the
// menu; the menu's construction and actions are the same with a real one.
// The clicks on the icon go to the icon's own window: Qt's own where a
// notification area shows it (an X11 desktop run by hand), else a stand-in
// built as Qt builds it.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/folder_removal.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/theme.h"
#include "core/translations.h"
#include "core/tray.h"
#include "ui/player/window.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMediaPlayer>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWait = 30000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

QAction *entry(QMenu *menu, const char *name) { return menu->findChild<QAction *>(QString::fromLatin1(name)); }

// The texts of a menu's entries in order, "-" for a separator.
QStringList entry_texts(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// The window an X11 notification area (without a StatusNotifier host) embeds
// for the icon, as Qt makes it: a small frameless top-level window with no
// parent, that opens the icon's menu on a right press and reports a left
// press as a Trigger. It stands in for Qt's own where there is no
// notification area to embed that one.
class IconWindow : public QWidget {
public:
    explicit IconWindow(QSystemTrayIcon *icon)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint), _icon(icon)
    {
        setAttribute(Qt::WA_QuitOnClose, false);
        setGeometry(QRect(QPoint(700, 560), QSize(22, 22)));
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::RightButton && _icon->contextMenu())
            _icon->contextMenu()->popup(event->globalPosition().toPoint());
        if (event->button() == Qt::LeftButton)
            emit _icon->activated(QSystemTrayIcon::Trigger);
        else if (event->button() == Qt::RightButton)
            emit _icon->activated(QSystemTrayIcon::Context);
    }
    void mouseDoubleClickEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            emit _icon->activated(QSystemTrayIcon::DoubleClick);
    }

private:
    QPointer<QSystemTrayIcon> _icon;
};

QStringList checked_presets(QMenu *menu)
{
    QStringList out;
    for (int value : {0, 25, 50, 75, 100}) {
        QAction *a = menu->findChild<QAction *>(QStringLiteral("trayVolume%1").arg(value));
        if (a && a->isChecked())
            out << a->text();
    }
    return out;
}

} // namespace

class TrayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoPlayer> w;

    void give_tray_icon()
    {
        w->tray_icon = new QSystemTrayIcon(w.get());
        // Wired as the window wires the icon it makes itself.
        connect(w->tray_icon, &QSystemTrayIcon::activated, w.get(),
                [this](QSystemTrayIcon::ActivationReason reason) { w->on_tray_activated(reason); });
        w->update_tray_menu();
    }

    // The window the icon's clicks land in, shown: Qt's own when a
    // notification area embeds the icon, else a stand-in.
    std::unique_ptr<IconWindow> stand_in;
    QWindow *icon_window()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            w->tray_icon->setIcon(w->windowIcon());
            w->tray_icon->show();
            QWidget *found = nullptr;
            const bool embedded = QTest::qWaitFor([&found] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (top->inherits("QSystemTrayIconSys") && top->isVisible())
                        found = top;
                return found != nullptr;
            }, kWait);
            if (embedded && QTest::qWaitForWindowExposed(found))
                return found->windowHandle();
        }
        stand_in = std::make_unique<IconWindow>(w->tray_icon);
        stand_in->show();
        return QTest::qWaitForWindowExposed(stand_in.get()) ? stand_in->windowHandle() : nullptr;
    }

    // A copy of a long clip, loaded and paused past its start; empty when
    // it does not get there.
    QString paused_copy(const QTemporaryDir &dir)
    {
        const QString copy = QDir(dir.path()).filePath("watched.mp4");
        if (!QFile::copy(clip("long_a.mp4"), copy))
            return QString();
        w->load_media(copy, true);
        if (!QTest::qWaitFor([this] { return w->player->position() >= 1200; }, kWait))
            return QString();
        w->player->pause();
        if (!QTest::qWaitFor([this] { return w->player->playbackState() == QMediaPlayer::PausedState; }, kWait))
            return QString();
        return copy;
    }

    // Opens the window's dialog named `which` and runs it.
    void run_dialog(const QString &which, const QString &played)
    {
        if (which == "settings")
            w->open_settings();
        else if (which == "about")
            w->open_about_dialog();
        else if (which == "delete offer")
            w->take_delete_offer_check(played, true, FolderIdentity(), FileIdentity());  // as its check answers
        else if (which == "media library")
            w->open_media_library_dialog();
        else if (which == "recent")
            w->open_recent_dialog();
        else if (which == "file chooser")
            w->open_file();
        else if (which == "folder chooser")
            w->open_directory();
        else if (which == "message")
            w->folder_removal_ended(QFileInfo(played).path(), {FolderRemovalOutcome::Stopped});
        else
            QFAIL(qPrintable("no dialog " + which));
    }

    static void dialog_rows()
    {
        QTest::addColumn<QString>("dialog");
        for (const char *which : {"settings", "about", "delete offer", "media library", "recent", "file chooser",
                                  "folder chooser", "message"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }

private slots:
    void init()
    {
        QFile::remove(settings_path());
        w = std::make_unique<VideoPlayer>();
        give_tray_icon();
    }
    void cleanup()
    {
        stand_in.reset();
        w.reset();
        QFile::remove(settings_path());
    }

    void entries_in_order_with_their_texts()
    {
        QMenu *menu = w->tray_menu;
        QVERIFY(menu);
        QCOMPARE(w->tray_icon->contextMenu(), menu);
        QVERIFY(!menu->parent());
        QCOMPARE(menu->font().family(), QStringLiteral("Segoe UI"));
        // Hidden window: the visibility entry offers to show it.
        QCOMPARE(entry_texts(menu), QStringList({w->t("volume"), "-", w->t("tray_show"), "-", w->t("tray_exit")}));
        QMenu *volume = menu->actions().first()->menu();
        QVERIFY(volume);
        QCOMPARE(entry_texts(volume), QStringList({w->t("mute"), "-", "0%", "25%", "50%", "75%", "100%"}));
        for (QMenu *m : {menu, volume}) {
            // Drawn rounded: no frame and nothing painted outside the rounding.
            QVERIFY(m->windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(m->testAttribute(Qt::WA_TranslucentBackground));
        }
    }

    // The menu shows the state of the moment it opens, not of its last rebuild.
    void menu_shows_state_when_it_opens_data()
    {
        QTest::addColumn<int>("volume");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<QStringList>("checked");
        QTest::addColumn<QString>("mute_key");
        QTest::newRow("75") << 75 << false << QStringList{"75%"} << "mute";
        QTest::newRow("80: no preset") << 80 << false << QStringList{} << "mute";
        QTest::newRow("0") << 0 << false << QStringList{} << "unmute";  // a volume of 0 mutes
        QTest::newRow("muted at 50") << 50 << true << QStringList{} << "unmute";
    }
    void menu_shows_state_when_it_opens()
    {
        QFETCH(int, volume);
        QFETCH(bool, muted);
        QFETCH(QStringList, checked);
        QFETCH(QString, mute_key);
        QMenu *menu = w->tray_menu;
        w->volume_slider->setValue(volume);  // after the rebuild: the menu is now stale
        if (muted && !w->is_muted)
            w->toggle_mute();
        emit menu->aboutToShow();
        QCOMPARE(checked_presets(menu), checked);
        QCOMPARE(entry(menu, "trayMuteAction")->text(), w->t(mute_key));

        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        emit menu->aboutToShow();
        QCOMPARE(entry(menu, "trayVisibilityAction")->text(), w->t("tray_hide"));
    }

    // A preset moves the volume slider like every other change, clears a mute
    // and is saved.
    void preset_moves_the_slider_and_saves_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<int>("preset");
        QTest::newRow("80 to 25") << 80 << false << 25;
        QTest::newRow("muted, same value") << 50 << true << 50;
        QTest::newRow("to 0 mutes") << 80 << false << 0;
    }
    void preset_moves_the_slider_and_saves()
    {
        QFETCH(int, start);
        QFETCH(bool, muted);
        QFETCH(int, preset);
        w->volume_slider->setValue(start);
        if (muted != w->is_muted)
            w->toggle_mute();
        QMenu *menu = w->tray_menu;
        entry(menu, qPrintable(QStringLiteral("trayVolume%1").arg(preset)))->trigger();
        QCOMPARE(w->volume_slider->value(), preset);
        QCOMPARE(w->is_muted, preset == 0);
        const Settings saved = load_settings();
        QCOMPARE(py::int_or(saved["volume_level"], -1), std::int64_t(preset));
        QCOMPARE(py::truthy(saved["volume_muted"]), preset == 0);
    }

    // Hide and show rebuild the menu from inside its own entry: the old menu
    // lives until that entry's handling is over.
    void visibility_entry_rebuilds_safely()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QPointer<QMenu> old = w->tray_menu;
        emit old->aboutToShow();
        entry(old, "trayVisibilityAction")->trigger();
        QVERIFY(!w->isVisible());
        QVERIFY(old);  // still alive right after its action
        QVERIFY(w->tray_menu != old.data());
        QCOMPARE(w->tray_icon->contextMenu(), w->tray_menu);
        QTRY_VERIFY(!old);

        QPointer<QMenu> second = w->tray_menu;
        emit second->aboutToShow();
        QCOMPARE(entry(second, "trayVisibilityAction")->text(), w->t("tray_show"));
        entry(second, "trayVisibilityAction")->trigger();
        QVERIFY(w->isVisible());
        QTRY_VERIFY(!second);
    }

    // Only a single click acts; it hides a shown window and brings back a
    // hidden or minimised one, un-minimised.
    void activation()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        for (auto reason : {QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Context})
            w->on_tray_activated(reason);
        QVERIFY(w->isVisible());
        w->on_tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(!w->isVisible());
        w->on_tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());

        w->showMinimized();
        QTRY_VERIFY(w->isMinimized());
        w->on_tray_activated(QSystemTrayIcon::Trigger);
        QVERIFY(w->isVisible());
        QVERIFY(!w->isMinimized());
    }

    // Hiding pauses and restoring resumes only with pause_on_minimize, and
    // only what the hide paused.
    void hide_pauses_and_restore_resumes()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->load_media(clip("long_a.mp4"), true);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        w->minimize_window_to_tray();
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);
        QVERIFY(w->was_playing_before_minimize);
        w->restore_from_tray();
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PlayingState);
        QVERIFY(!w->was_playing_before_minimize);

        w->pause_on_minimize = false;
        w->minimize_window_to_tray();
        QCOMPARE(w->player->playbackState(), QMediaPlayer::PlayingState);
        w->restore_from_tray();
        QVERIFY(!w->was_playing_before_minimize);
    }

    // Exit ends the program even when closing would hide to the tray.
    void exit_entry_really_closes()
    {
        QVERIFY(w->minimize_to_tray);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->load_media(clip("clip_a.mp4"), true);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
        entry(w->tray_menu, "trayExitAction")->trigger();
        QVERIFY(w->allow_close);
        QVERIFY(!w->isVisible());
        QVERIFY(!w->tray_icon->isVisible());
        QVERIFY(w->player->source().isEmpty());  // released by the real close
    }

    // Exit while the delete-after-view offer is open: the offer closes, and
    // nothing goes on afterwards with the released players (no next file).
    void exit_while_a_dialog_is_open()
    {
        QTemporaryDir dir;
        const QString one = QDir(dir.path()).filePath("1.mp4");
        const QString two = QDir(dir.path()).filePath("2.mp4");
        QVERIFY(QFile::copy(clip("clip_b.mp4"), one));
        QVERIFY(QFile::copy(clip("clip_b.mp4"), two));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->prompt_delete_after_view = true;
        bool offer_seen = false;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || offer_seen)
                return;
            offer_seen = true;
            entry(w->tray_menu, "trayExitAction")->trigger();
        });
        watch.start();
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(offer_seen, kWait);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QTest::qWait(300);  // let anything queued behind the offer run
        QVERIFY(w->allow_close);
        QVERIFY(!w->isVisible());
        QCOMPARE(w->media_path, one);  // the next file was not loaded
        QVERIFY(w->player->source().isEmpty());
        QCOMPARE(w->player->playbackState(), QMediaPlayer::StoppedState);
        QVERIFY(QFileInfo::exists(one));
    }

    // The same in a running event loop, as in the program: the loop ends and
    // the window is still whole when it does.
    void exit_while_a_dialog_is_open_ends_the_loop()
    {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTimer::singleShot(0, w.get(), [this] { w->open_about_dialog(); });
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [this] {
            if (QApplication::activeModalWidget())
                entry(w->tray_menu, "trayExitAction")->trigger();
        });
        watch.start();
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(kWait);
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(w->allow_close);
        QVERIFY(!w->isVisible());
    }

    // With any dialog of the window open, a right click on the icon opens its
    // menu and its Exit ends the program, the place saved, while the window
    // itself still takes no input.
    void exit_through_the_icon_while_a_dialog_is_open_data() { dialog_rows(); }
    void exit_through_the_icon_while_a_dialog_is_open()
    {
        QFETCH(QString, dialog);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QWindow *icon = icon_window();
        QVERIFY(icon);
        QTemporaryDir dir;
        const QString played = paused_copy(dir);
        QVERIFY(!played.isEmpty());
        qint64 place = -1;
        bool load_resolved = false;

        QTimer::singleShot(0, w.get(), [&] { run_dialog(dialog, played); });
        bool dialog_seen = false;
        bool window_took_key = false;
        bool exit_clicked = false;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            QMenu *menu = w->tray_menu;
            if (!dialog_seen) {
                dialog_seen = QApplication::activeModalWidget() != nullptr;
                if (!dialog_seen)
                    return;
                // The dialog keeps the window's own input.
                QTest::keyClick(w->windowHandle(), Qt::Key_Space);
                window_took_key = w->player->playbackState() != QMediaPlayer::PausedState;
                QTest::mouseClick(icon, Qt::RightButton, {}, QPoint(11, 11));
                return;
            }
            if (exit_clicked || !menu || !menu->isVisible() || !menu->windowHandle()->isExposed())
                return;
            QAction *exit = entry(menu, "trayExitAction");
            exit_clicked = true;
            place = w->player->position();
            load_resolved = w->player->mediaStatus() == QMediaPlayer::LoadedMedia
                            || w->player->mediaStatus() == QMediaPlayer::BufferedMedia;
            QTest::mouseMove(menu->windowHandle(), menu->actionGeometry(exit).center());
            QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(exit).center());
        });
        watch.start();
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
        guard.start(kWait);
        const int ended = QApplication::exec();
        watch.stop();
        QVERIFY(dialog_seen);
        QVERIFY(!window_took_key);
        QVERIFY2(ended == 0, "the icon's menu and its Exit could not be reached");
        QVERIFY(exit_clicked);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QVERIFY(w->allow_close);
        QVERIFY(!w->isVisible());
        QVERIFY(w->player->source().isEmpty());
        QVERIFY(QFileInfo::exists(played));
        // A busy back end may be loading the file again at that moment: then
        // the window keeps the entry it had, by its own rule.
        if (load_resolved)
            QVERIFY2(qAbs(lumora_test::saved_pos_in_file(played) - place) < 500,
                     qPrintable(QStringLiteral("saved %1, left at %2").arg(lumora_test::saved_pos_in_file(played)).arg(place)));
    }

    // A left click on the icon hides the window and brings it back while a
    // dialog is open; the dialog stays.
    void left_click_on_the_icon_while_a_dialog_is_open_data() { dialog_rows(); }
    void left_click_on_the_icon_while_a_dialog_is_open()
    {
        QFETCH(QString, dialog);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QWindow *icon = icon_window();
        QVERIFY(icon);
        QTemporaryDir dir;
        const QString played = QDir(dir.path()).filePath("watched.mp4");
        QVERIFY(QFile::copy(clip("clip_a.mp4"), played));

        QTimer::singleShot(0, w.get(), [&] { run_dialog(dialog, played); });
        QPointer<QWidget> modal;
        QList<bool> shown;  // the window after each click
        bool dialog_stayed = false;
        QTimer watch;
        watch.setInterval(50);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (!modal && !(modal = QApplication::activeModalWidget()))
                return;
            if (shown.size() < 2) {
                QTest::mouseClick(icon, Qt::LeftButton, {}, QPoint(11, 11));
                shown << w->isVisible();
                return;
            }
            watch.stop();
            dialog_stayed = modal && modal->isVisible() && QApplication::activeModalWidget() == modal;
            if (modal)
                lumora_test::dismiss(modal);
        });
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isActive(), kWait);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(shown, QList<bool>({false, true}));
        QVERIFY(dialog_stayed);
        QVERIFY(w->isVisible());
        QVERIFY(!w->allow_close);
    }

    // Opens the dialog named `which` and, once it is open, runs `inside`
    // from within the dialog's own event loop (see while_dialog_runs).
    bool while_dialog_runs(const QString &which, const QString &played,
                           const std::function<void(QPointer<QWidget>)> &inside)
    {
        return lumora_test::while_dialog_runs(w.get(), [&] { run_dialog(which, played); }, inside, kWait);
    }

    void choose_visibility_entry()
    {
        QMenu *menu = w->tray_menu;
        emit menu->aboutToShow();
        entry(menu, "trayVisibilityAction")->trigger();
    }

    // Hide from the menu takes an open dialog away with the window, still
    // waiting for its answer; Show brings it back after the window, above
    // it and owned by it, with the window where it was and still blocked.
    void dialog_hides_and_comes_back_with_the_window_data() { dialog_rows(); }
    void dialog_hides_and_comes_back_with_the_window()
    {
        QFETCH(QString, dialog);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTemporaryDir dir;
        const QString played = paused_copy(dir);
        QVERIFY(!played.isEmpty());
        const QRect place = w->geometry();

        bool went_on_while_hidden = true;
        bool came_back = false;
        const bool returned = while_dialog_runs(dialog, played, [&](QPointer<QWidget> modal) {
            QVERIFY(QTest::qWaitForWindowExposed(modal));
            // The order in which the two windows reach the screen from here on.
            QStringList shown;
            connect(w->windowHandle(), &QWindow::visibleChanged, this, [&shown](bool v) { if (v) shown << "window"; });
            connect(modal->windowHandle(), &QWindow::visibleChanged, this, [&shown](bool v) { if (v) shown << "dialog"; });

            choose_visibility_entry();  // Hide
            QVERIFY(!w->isVisible());
            QVERIFY2(modal && !modal->isVisible(), "the dialog stayed on the screen without its window");
            QVERIFY(lumora_test::run_queued());
            QVERIFY(modal && !modal->isVisible());
            went_on_while_hidden = false;  // still waiting for its answer, or this would not run

            choose_visibility_entry();  // Show
            QVERIFY(w->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(modal && modal->isVisible(), kWait);
            QCOMPARE(shown, QStringList({"window", "dialog"}));
            QCOMPARE(modal->windowHandle()->transientParent(), w->windowHandle());
            QCOMPARE(QApplication::activeModalWidget(), modal.data());
            QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), modal.data(), kWait);
            QCOMPARE(w->geometry(), place);
            // The window still takes no key while its dialog is open.
            QTest::keyClick(w->windowHandle(), Qt::Key_Space);
            QCOMPARE(w->player->playbackState(), QMediaPlayer::PausedState);
            came_back = true;
        });
        QVERIFY(returned);
        QVERIFY(!went_on_while_hidden);
        QVERIFY(came_back);
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(QFileInfo::exists(played));
    }

    // Exit while a dialog is away with the hidden window ends that dialog
    // and the program.
    void exit_with_a_dialog_hidden_with_the_window_data() { dialog_rows(); }
    void exit_with_a_dialog_hidden_with_the_window()
    {
        QFETCH(QString, dialog);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTemporaryDir dir;
        const QString played = QDir(dir.path()).filePath("watched.mp4");
        QVERIFY(QFile::copy(clip("clip_a.mp4"), played));
        bool ended_by_exit = false;
        const bool returned = while_dialog_runs(dialog, played, [&](QPointer<QWidget> modal) {
            auto *answerable = qobject_cast<QDialog *>(modal.data());
            QVERIFY(answerable);
            QSignalSpy finished(answerable, &QDialog::finished);
            w->minimize_window_to_tray();
            QVERIFY(!w->isVisible());
            entry(w->tray_menu, "trayExitAction")->trigger();
            ended_by_exit = finished.count() == 1 && !QApplication::activeModalWidget();
        });
        QVERIFY(returned);
        QVERIFY(ended_by_exit);
        QVERIFY(w->allow_close);
        QVERIFY(!w->isVisible());
        QVERIFY(QFileInfo::exists(played));
    }

    // The menu follows the language and the theme of the settings.
    void language_and_theme()
    {
        w->translations = &get_translator(QStringLiteral("ru"));
        w->apply_language();
        QMenu *menu = w->tray_menu;
        QCOMPARE(entry(menu, "trayExitAction")->text(), get_translator(QStringLiteral("ru")).value("tray_exit"));
        QVERIFY(entry(menu, "trayExitAction")->text() != get_translator(QStringLiteral("en")).value("tray_exit"));

        for (const char *theme : {"light", "dark"}) {
            w->settings["theme"] = theme;
            w->apply_theme(QString::fromLatin1(theme));
            QCOMPARE(w->tray_menu->styleSheet(), get_tray_menu_style(get_theme_colors(theme)));
        }
        // A theme value that is not text reads as dark here as everywhere.
        w->settings["theme"] = 3;
        w->apply_theme(w->theme_setting());
        QCOMPARE(w->tray_menu->styleSheet(), get_tray_menu_style(get_theme_colors("dark")));
    }
};

LUMORA_TEST_MAIN(TrayTest)
#include "tst_tray.moc"
