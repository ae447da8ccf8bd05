// The commands that open something: the file and folder choosers (Qt's own
// dialog, answered the way a user would), the playlist toggle and the about
// dialog.
#include "common/test_env.h"
#include "common/window_fixture.h"

#include "core/paths.h"
#include "core/translations.h"
#include "ui/player/window.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Runs the window's opening commands for real and checks the state they leave behind. A command
// that shows a modal dialog runs that dialog's own event loop, so each test first arms when_modal,
// whose timer fires inside that loop, answers the dialog and lets the command return. Choosing a
// file or folder also starts path checks that finish later, so those tests wait for them before
// comparing the media path and playlist.
constexpr int kWait = 30000;

QString clip(const QString &name) { return QDir(lumora_test::media_dir()).filePath(name); }

// Answers the next modal chooser once it is up.
void when_modal(std::function<void(QWidget *)> answer)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(30);
    // Nothing visible yet means another look 30 ms later, for as long as it takes. The callback
    // runs later, so whatever it captures by reference must outlive the command that opens the
    // dialog.
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // Stopped before answering: an answer that processes events could otherwise let the timer
        // fire again and answer twice. Deletion is deferred because this lambda runs from the
        // timer's own signal.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Types names into Qt's file dialog and accepts it.
void choose(QWidget *modal, const QString &folder, const QStringList &names)
{
    auto *dialog = qobject_cast<QFileDialog *>(modal);
    QVERIFY(dialog);
    dialog->setDirectory(folder);
    QStringList quoted;
    // Qt's dialog reads several names from one line only when each is quoted, so x.mp4 and y.mkv
    // become "x.mp4" "y.mkv". A single name goes in bare.
    for (const QString &n : names)
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    edit->setText(names.size() == 1 ? names.first() : quoted.join(QLatin1Char(' ')));
    // QFileDialog declares accept() protected while QDialog has it public. The call is virtual, so
    // the file dialog's own handling still runs.
    static_cast<QDialog *>(dialog)->accept();
}

} // namespace

// Qt Test runs init and cleanup around each test and each data row, so no window is shared between
// them. Q_OBJECT in a .cpp file is why the .moc include at the end is needed.
class CommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<VideoPlayer> w;
    // Filled in by the dialog callbacks and compared after the command returns. One test object
    // serves the whole run, so a test must set these before reading them.
    QString captured_caption;
    QStringList captured_filters;
    QString captured_dir;

private slots:
    // Must come before the first chooser: a native one has no fileNameEdit child to type into.
    void initTestCase() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true); }
    void init()
    {
        QFile::remove(settings_path());
        w = std::make_unique<VideoPlayer>();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    void cleanup()
    {
        // The window goes first, so that settings written during its destruction are removed as
        // well.
        w.reset();
        QFile::remove(settings_path());
    }

    void filter_text()
    {
        const QString filter = w->media_file_filter();
        QCOMPARE(filter, w->t("video_files") + " (*.mp4 *.mkv *.avi *.mov *.flv *.webm *.wmv *.m4v);;"
                             + w->t("all_files") + " (*)");
    }

    // The chooser opens in the home folder with the video filter selected;
    // cancelling changes nothing.
    void cancel_changes_nothing()
    {
        // Gives the cancel something to disturb: with no media loaded, an unchanged path would
        // prove little.
        w->load_media(clip("clip_a.mp4"), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        const QStringList playlist = w->playlist;
        when_modal([this](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            captured_caption = dialog->windowTitle();
            captured_dir = dialog->directory().absolutePath();
            captured_filters = dialog->nameFilters();
            QCOMPARE(dialog->selectedNameFilter(), captured_filters.value(0));
            dialog->reject();
        });
        w->open_file();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(captured_caption, w->t("open_video"));
        QCOMPARE(captured_dir, QDir::homePath());
        QCOMPARE(captured_filters.size(), 2);
        QCOMPARE(w->media_path, clip("clip_a.mp4"));
        QCOMPARE(w->playlist, playlist);
    }

    // Three chosen files: the first that exists opens and plays, and the
    // playlist is its folder, not the choice.
    void three_files_open_the_first()
    {
        QTemporaryDir dir;
        for (const char *name : {"x.mp4", "y.mkv", "z.mp4"})
            QVERIFY(QFile::copy(clip("clip_b.mp4"), QDir(dir.path()).filePath(name)));
        // z.mp4 is picked first although it sorts last, which separates the two rules: it must be
        // the one opened, while the playlist built from the folder still starts with x.mp4.
        when_modal([&](QWidget *modal) { choose(modal, dir.path(), {"z.mp4", "x.mp4", "y.mkv"}); });
        w->open_file();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->media_path, QDir(dir.path()).filePath("z.mp4"));
        QCOMPARE(w->playlist.size(), 3);
        QCOMPARE(QFileInfo(w->playlist.first()).fileName(), QStringLiteral("x.mp4"));
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::PlayingState, kWait);
    }

    void folders_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("opened");  // empty: nothing
        // b.MKV is created first, so opening A.mp4 shows that creation order does not decide.
        QTest::newRow("names in order, any case") << QStringList{"b.MKV", "A.mp4"} << "A.mp4";
        // notes.txt is a copy of a real clip, so only its name can rule it out.
        QTest::newRow("no video") << QStringList{"notes.txt"} << "";
    }
    void folders()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, opened);
        QTemporaryDir dir;
        for (const QString &name : files)
            QVERIFY(QFile::copy(clip("clip_b.mp4"), QDir(dir.path()).filePath(name)));
        when_modal([&](QWidget *modal) {
            auto *dialog = qobject_cast<QFileDialog *>(modal);
            QVERIFY(dialog);
            captured_dir = dialog->directory().absolutePath();
            captured_caption = dialog->windowTitle();
            auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(edit);
            edit->setText(dir.path());  // absolute: no wait for the dialog's own listing
            static_cast<QDialog *>(dialog)->accept();
        });
        w->open_directory();
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(captured_dir, QDir::homePath());
        QCOMPARE(captured_caption, w->t("open_directory"));
        if (opened.isEmpty())
            QVERIFY(w->media_path.isEmpty());
        else
            QCOMPARE(w->media_path, QDir(dir.path()).filePath(opened));
    }

    // The about dialog runs modally over the window in its theme.
    void about_dialog()
    {
        QString title;
        when_modal([&](QWidget *modal) {
            title = modal->windowTitle();
            QCOMPARE(modal->parentWidget(), static_cast<QWidget *>(w.get()));
            // Ends the modal loop; open_about_dialog would not return without it.
            qobject_cast<QDialog *>(modal)->reject();
        });
        w->open_about_dialog();
        QCOMPARE(title, w->t("about_tab"));
    }

    // A file name that looks like markup is shown as written, in the button
    // tips and the docked rows.
    void file_names_are_plain_text()
    {
        QTemporaryDir dir;
        const QString odd = QDir(dir.path()).filePath("<b>bold.mp4");
        QVERIFY(QFile::copy(clip("clip_b.mp4"), QDir(dir.path()).filePath("a.mp4")));
        QVERIFY(QFile::copy(clip("clip_b.mp4"), odd));
        w->load_media(QDir(dir.path()).filePath("a.mp4"), false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QCOMPARE(w->playlist.size(), 2);
        // With a.mp4 loaded, the odd name is the entry before it and so belongs in this button's
        // tip.
        const QString tip = w->previous_video_button->toolTip();  // "<" sorts before "a"
        // Qt tool tips render text that looks like markup as rich text, so the name has to arrive
        // escaped. The row labels below reach the same result through their plain text format.
        QVERIFY2(tip.contains("&lt;b&gt;bold.mp4"), qPrintable(tip));
        QVERIFY(w->windowTitle().endsWith("a.mp4"));
        w->open_playlist_dialog();
        const auto labels = w->docked_playlist_list->findChildren<QLabel *>("dockedMediaRowLabel");
        // Without this, the loop would pass on an empty list.
        QVERIFY(labels.size() >= 2);
        for (QLabel *label : labels)
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    void playlist_toggle()
    {
        QVERIFY(!w->docked_playlist_panel->isVisible());
        // The same command opens the panel and, called again, closes it.
        w->open_playlist_dialog();
        QVERIFY(w->docked_playlist_panel->isVisible());
        w->open_playlist_dialog();
        QVERIFY(!w->docked_playlist_panel->isVisible());
    }
};

LUMORA_TEST_MAIN(CommandsTest)
#include "tst_commands.moc"
