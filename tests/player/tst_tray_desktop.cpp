// Hide and Show from the notification area on a real X desktop with a window
// manager, where the manager decides where a window shown again goes and
// which window stands above which. The test itself runs offscreen: it starts
// a private X server and window manager and runs each case again in a child
// of its own executable on that desktop, where the window and its dialog are
// watched through the X server as the window manager leaves them.
#include "common/rerun_case.h"
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/paths.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

#ifdef LUMORA_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

constexpr int kWait = 30000;

bool on_the_desktop() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

#ifdef LUMORA_HAVE_XCB

// A connection of the test's own to the desktop, to read what the window
// manager made of the program's windows.
class Desktop {
public:
    Desktop() : conn(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(conn))
            return;
        root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    }
    ~Desktop() { xcb_disconnect(conn); }
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    bool usable() const { return root != 0; }

    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return found;
    }

    bool window_manager_runs()
    {
        auto *reply = xcb_get_property_reply(
            conn, xcb_get_property(conn, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
        const bool runs = reply && xcb_get_property_value_length(reply) == 4;
        free(reply);
        return runs;
    }

    // Where the window's own area (inside any frame) lies on the screen.
    QPoint place(xcb_window_t window)
    {
        auto *reply = xcb_translate_coordinates_reply(conn, xcb_translate_coordinates(conn, window, root, 0, 0), nullptr);
        const QPoint at = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
        free(reply);
        return at;
    }

    bool mapped(xcb_window_t window)
    {
        auto *reply = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        free(reply);
        return viewable;
    }

    // The window's place from the bottom among the screen's top-level
    // windows (for a framed window, its frame's); -1 when it is not there.
    int stacking_index(xcb_window_t window)
    {
        const xcb_window_t top = top_level(window);
        auto *reply = xcb_query_tree_reply(conn, xcb_query_tree(conn, root), nullptr);
        int index = -1;
        if (reply) {
            const xcb_window_t *children = xcb_query_tree_children(reply);
            for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
                if (children[i] == top)
                    index = i;
        }
        free(reply);
        return index;
    }

    // Moves a framed window to `at` (its own area's corner) as a pager does
    // for the user: through the window manager.
    void move_as_user(xcb_window_t window, const QPoint &at)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_MOVERESIZE_WINDOW");
        // The window's own gravity, x and y given, asked for by a pager (2).
        event.data.data32[0] = (1u << 8) | (1u << 9) | (2u << 12);
        event.data.data32[1] = uint32_t(at.x());
        event.data.data32[2] = uint32_t(at.y());
        xcb_send_event(conn, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(conn);
    }

    // The pointer goes where the notification area usually is, as when a
    // user brings the window back from its icon.
    void pointer_to(const QPoint &at)
    {
        xcb_warp_pointer(conn, XCB_NONE, root, 0, 0, 0, 0, int16_t(at.x()), int16_t(at.y()));
        xcb_flush(conn);
    }

    // Whether the window manager holds the window in a frame of its own.
    bool framed(xcb_window_t window) { return top_level(window) != window; }

private:
    xcb_window_t top_level(xcb_window_t window)
    {
        for (int guard = 0; guard < 16; ++guard) {
            auto *reply = xcb_query_tree_reply(conn, xcb_query_tree(conn, window), nullptr);
            const xcb_window_t parent = reply ? reply->parent : XCB_NONE;
            free(reply);
            if (parent == XCB_NONE || parent == root)
                return window;
            window = parent;
        }
        return window;
    }

    xcb_connection_t *conn;
    xcb_window_t root = 0;
};

#endif

} // namespace

class TrayDesktopTest : public QObject {
    Q_OBJECT

    // The private desktop, started by the offscreen run.
    QProcess server;
    QProcess manager;
    QString display;

    // The offscreen run: the case again, as a child on the private desktop.
    void run_on_the_desktop()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
        QVERIFY2(lumora_test::rerun_current_case(env, 4 * kWait), "the case failed on the desktop (its output is above)");
    }

private slots:
    void initTestCase()
    {
        if (on_the_desktop())
            return;
#ifndef LUMORA_HAVE_XCB
        QSKIP("built without xcb: no way to read the desktop");
#else
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty())
            QSKIP("Xvfb or openbox is not installed (scripts/deps.sh installs them)");
        // The server names a free display itself and writes its number.
        server.start(xvfb, {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        QVERIFY(server.waitForStarted(kWait));
        QVERIFY(QTest::qWaitFor([this] { return server.canReadLine() || server.state() != QProcess::Running; }, kWait));
        const QByteArray number = server.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), "the X server did not start");
        display = QStringLiteral(":") + QString::fromLatin1(number);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        manager.setProcessEnvironment(env);
        manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager.start(openbox, {"--sm-disable"});
        QVERIFY(manager.waitForStarted(kWait));
#endif
    }

    void cleanupTestCase()
    {
        for (QProcess *process : {&manager, &server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(kWait))
                process->kill();
            process->waitForFinished(kWait);
        }
    }

    // A window the user moved, hidden from the icon's menu with a dialog
    // open and shown again: the window is where it was, its dialog is on
    // the screen above it and has the focus.
    void dialog_above_and_window_in_place_data()
    {
        QTest::addColumn<QString>("dialog");
        for (const char *which : {"settings", "about", "delete offer"})
            QTest::newRow(which) << QString::fromLatin1(which);
    }
    void dialog_above_and_window_in_place()
    {
        QFETCH(QString, dialog);
        if (!on_the_desktop()) {
            run_on_the_desktop();
            return;
        }
#ifdef LUMORA_HAVE_XCB
        Desktop desktop;
        QVERIFY(desktop.usable());
        QVERIFY2(QTest::qWaitFor([&desktop] { return desktop.window_manager_runs(); }, kWait),
                 "no window manager on the desktop");
        QFile::remove(settings_path());
        QTemporaryDir dir;
        const QString played = QDir(dir.path()).filePath(QStringLiteral("watched.mp4"));
        QVERIFY(QFile::copy(QDir(lumora_test::media_dir()).filePath(QStringLiteral("clip_a.mp4")), played));

        auto w = std::make_unique<VideoPlayer>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const xcb_window_t window = xcb_window_t(w->winId());
        // Framed by the manager, then moved by hand.
        QVERIFY(QTest::qWaitFor([&] { return w->windowHandle()->frameMargins().top() > 0; }, kWait));
        const QPoint first = desktop.place(window);
        desktop.move_as_user(window, QPoint(60, 80));
        QVERIFY(QTest::qWaitFor([&] { return desktop.place(window) != first; }, kWait));
        QVERIFY(QTest::qWaitFor([&] { return w->geometry().topLeft() == desktop.place(window); }, kWait));
        const QPoint place = desktop.place(window);

        const auto open = [&] {
            if (dialog == QLatin1String("settings"))
                w->open_settings();
            else if (dialog == QLatin1String("about"))
                w->open_about_dialog();
            else
                w->take_delete_offer_check(played, true, FolderIdentity(), FileIdentity());  // as its check answers
        };
        bool checked = false;
        // From within the dialog's own loop, as the user's clicks come.
        const bool returned = lumora_test::while_dialog_runs(w.get(), open, [&](QPointer<QWidget> modal) {
            QVERIFY(QTest::qWaitForWindowExposed(modal));
            const xcb_window_t above = xcb_window_t(modal->winId());
            w->minimize_window_to_tray();
            QVERIFY(QTest::qWaitFor([&] { return !desktop.mapped(window); }, kWait));
            QVERIFY2(QTest::qWaitFor([&] { return !desktop.mapped(above); }, kWait),
                     "the dialog stayed on the screen without its window");
            // Let go by the manager, as it lets go of every window hidden.
            QVERIFY(QTest::qWaitFor([&] { return !desktop.framed(window); }, kWait));
            desktop.pointer_to(QPoint(1270, 790));
            w->restore_from_tray();
            QVERIFY(QTest::qWaitFor([&] { return desktop.mapped(window) && modal && desktop.mapped(above); }, kWait));
            QVERIFY2(QTest::qWaitFor([&] { return desktop.stacking_index(above) > desktop.stacking_index(window); }, kWait),
                     "the dialog is below its window");
            QVERIFY2(QTest::qWaitFor([&] { return desktop.place(window) == place; }, kWait),
                     qPrintable(QStringLiteral("the window came back at %1,%2, not at %3,%4")
                                    .arg(desktop.place(window).x()).arg(desktop.place(window).y())
                                    .arg(place.x()).arg(place.y())));
            QVERIFY(QTest::qWaitFor([&] { return modal && QGuiApplication::focusWindow() == modal->windowHandle(); }, kWait));
            checked = true;
        }, 4 * kWait);
        QVERIFY(returned);
        QVERIFY(checked);
        QVERIFY(QFileInfo::exists(played));
#endif
    }
};

LUMORA_TEST_MAIN(TrayDesktopTest)
#include "tst_tray_desktop.moc"
