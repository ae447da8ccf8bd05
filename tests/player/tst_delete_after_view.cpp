// Deleting a file after viewing it: the next file plays, and the flow's
// refusals and failures (a folder the program never deletes, a folder
// swapped or reached through a link, a folder that cannot be removed) are
// said in the interface's language; and the playlist's index rules when a
// path leaves it.
#include "common/window_fixture.h"

#include "core/translations.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QScopeGuard>
#include <QToolButton>
#include <QtTest>

#include <functional>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using lumora_test::clip;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

} // namespace

class DeleteAfterViewTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    QStringList boxes;   // "title|text" of each message box answered
    QStringList styled;  // the titles of those in the look of the window's dialogs

    // Answers the delete dialog (delete, with or without the folder) and
    // closes every message box, recording it. `meanwhile` runs while the
    // dialog is open, before it is answered.
    void answer_delete(bool with_folder, std::function<void()> meanwhile = {})
    {
        modal_watch.start([this, with_folder, meanwhile](QWidget *modal) {
            if (!lumora_test::first_look(modal, "answered"))
                return;
            if (qobject_cast<MessageDialog *>(modal))
                styled << modal->windowTitle();
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull()) {
                boxes << message;
                return;
            }
            if (meanwhile)
                meanwhile();
            if (auto *check = modal->findChild<QCheckBox *>())
                check->setChecked(with_folder);
            for (QAbstractButton *b : modal->findChildren<QAbstractButton *>())
                if (b->text() == w->t("delete_file")) {
                    b->click();
                    return;
                }
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_a.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        boxes.clear();
        styled.clear();
        QVERIFY(open_window(QSize(900, 600)));
    }

    void cleanup()
    {
        close_all();
    }

    // ---- delete after viewing ---------------------------------------------

    // Deleting the last of three plays the one before it.
    void delete_last_of_three()
    {
        const QString one = put("clip_b.mp4", "1.mp4");
        const QString two = put("clip_c.mkv", "2.mkv");
        const QString three = put("clip_b.mp4", "3.mp4");
        w->prompt_delete_after_view = true;
        answer_delete(false);
        w->load_media(three, true);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(three), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w->media_path, two, kWait);
        QCOMPARE(w->playlist, QStringList({one, two}));
        QCOMPARE(w->playlist_index, 1);
        QTRY_VERIFY_WITH_TIMEOUT(playing(), kWait);
        QVERIFY(boxes.isEmpty());
    }

    // A folder the program never deletes (here the home folder) is refused
    // with the folder warning and a reason in the interface's language; the
    // file itself is deleted, and that counts.
    void protected_folder_refused_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::newRow("english") << "en" << "Folder delete failed" << "protected";
        QTest::newRow("russian") << "ru" << QString::fromUtf8("Не удалось удалить каталог")
                                 << QString::fromUtf8("защищён");
    }
    void protected_folder_refused()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        w->translations = &get_translator(language);
        const QString home = QDir::homePath();
        // Never the real home of whoever runs the test, however it was started.
        if (const passwd *user = ::getpwuid(::getuid()))
            QVERIFY2(QDir(home) != QDir(QFile::decodeName(user->pw_dir)), qPrintable(home));
        const QString movie = QDir(home).filePath("watched.mp4");
        QFile::remove(movie);
        QVERIFY(QFile::copy(clip("clip_b.mp4"), movie));
        const QString other = QDir(home).filePath("other.txt");
        QVERIFY(QFile(other).open(QIODevice::WriteOnly));
        w->load_media(movie, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QVERIFY(w->settings["positions"].contains(normalize_media_path(movie).toStdString()));

        answer_delete(true);
        QCOMPARE(lumora_test::delete_and_wait(w.get(), movie, true), 1);
        // The folder is judged on the removal's own thread; the warning
        // comes when it has ended.
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kWait);
        QVERIFY2(boxes.first().startsWith(title + "|"), qPrintable(boxes.first()));
        QVERIFY2(boxes.first().contains(reason), qPrintable(boxes.first()));
        QVERIFY(boxes.first().contains(home));
        QVERIFY(!QFileInfo::exists(movie));
        QVERIFY(QFileInfo::exists(other));
        QVERIFY(QFileInfo(home).isDir());
        QVERIFY(!w->settings["positions"].contains(normalize_media_path(movie).toStdString()));
        QVERIFY(!w->playlist.contains(movie));
        QVERIFY(w->media_path.isEmpty());
        QFile::remove(other);
    }

    // The folder's path is taken by another tree while the offer is open (the
    // folder renamed, a link to an unrelated folder put in its place): that
    // tree keeps every file, including one of the same name, the moved
    // folder stays whole, and the user is told, in the interface's language.
    void folder_swapped_during_offer_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("reason");
        QTest::newRow("english") << "en" << "Delete failed" << "moved or replaced";
        QTest::newRow("russian") << "ru" << QString::fromUtf8("Не удалось удалить")
                                 << QString::fromUtf8("переместили или заменили");
    }
    void folder_swapped_during_offer()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, reason);
        w->translations = &get_translator(language);
        const QString movie = put("clip_b.mp4", "show/1.mp4");
        QVERIFY(!put("clip_b.mp4", "show/2.mp4").isEmpty());
        const QString unrelated = put("clip_b.mp4", "unrelated/1.mp4");
        QVERIFY(QFile(QDir(dir->path()).filePath("unrelated/keep.txt")).open(QIODevice::WriteOnly));
        w->load_media(movie, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        QDir top(dir->path());
        answer_delete(true, [&] {
            QVERIFY(top.rename("show", "show-moved"));
            QVERIFY(QFile::link(top.filePath("unrelated"), top.filePath("show")));
        });
        w->offer_delete_after_view(movie);
        QVERIFY(lumora_test::wait_deletions_answered(w.get()));
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(title + "|"), qPrintable(boxes.first()));
        QVERIFY2(boxes.first().contains(reason), qPrintable(boxes.first()));
        QVERIFY(QFileInfo::exists(unrelated));
        QVERIFY(QFileInfo::exists(top.filePath("unrelated/keep.txt")));
        QVERIFY(QFileInfo::exists(top.filePath("show-moved/1.mp4")));
        QVERIFY(QFileInfo::exists(top.filePath("show-moved/2.mp4")));
        QVERIFY(w->playlist.contains(movie));
    }

    // A folder reached through a link goes where it really is, link and all:
    // success is never reported while its files stay.
    void folder_reached_through_a_link()
    {
        QVERIFY(!put("clip_b.mp4", "real/show/1.mp4").isEmpty());
        QVERIFY(!put("clip_b.mp4", "real/show/2.mp4").isEmpty());
        QVERIFY(QFile(QDir(dir->path()).filePath("real/other.txt")).open(QIODevice::WriteOnly));
        const QDir top(dir->path());
        QVERIFY(QFile::link(top.filePath("real/show"), top.filePath("show")));
        const QString movie = top.filePath("show/1.mp4");
        w->load_media(movie, false);
        QVERIFY(lumora_test::wait_paths_answered(w.get()));
        answer_delete(true);
        QCOMPARE(lumora_test::delete_and_wait(w.get(), movie, true), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(top.filePath("real/show")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(w->_folder_removals == 0, kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
        QVERIFY(!QFileInfo(top.filePath("show")).isSymLink());
        QVERIFY(QFileInfo::exists(top.filePath("real/other.txt")));
    }

    // A folder that cannot be removed whole: the warning, in the look of the
    // window's dialogs, carries the file system's own reason and says that
    // nothing in the folder but the file went (the whole tree is examined
    // first); the file's deletion still counts.
    void folder_removal_fails()
    {
        const QString movie = put("clip_b.mp4", "show/1.mp4");
        const QString other = put("clip_b.mp4", "show/sub/2.mp4");
        const QString locked = QDir(dir->path()).filePath("show/locked");
        QVERIFY(QDir().mkpath(locked));
        QVERIFY(QFile(locked + "/keep.txt").open(QIODevice::WriteOnly));
        // Root may remove anything but an immutable entry.
        const auto set_locked = [&](bool on) {
            if (::geteuid() != 0) {
                return QFile::setPermissions(locked, on ? QFile::ReadOwner | QFile::ExeOwner
                                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
            const int fd = ::open(QFile::encodeName(locked + "/keep.txt").constData(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            if (fd >= 0)
                ::close(fd);
            return ok;
        };
        if (!set_locked(true))
            QSKIP("this file system cannot keep an entry from being removed");
        const auto unlock = qScopeGuard([&] { set_locked(false); });
        answer_delete(true);
        QCOMPARE(lumora_test::delete_and_wait(w.get(), movie, true), 1);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kWait);
        QVERIFY(boxes.first().startsWith("Folder delete failed|"));
        QVERIFY2(boxes.first().contains("The file itself was deleted; nothing else in the folder was."),
                 qPrintable(boxes.first()));
        QCOMPARE(styled, QStringList{"Folder delete failed"});
        QVERIFY(!QFileInfo::exists(movie));
        QVERIFY(QFileInfo::exists(locked + "/keep.txt"));
        QVERIFY(QFileInfo::exists(other));
    }

    // ---- playlist index rules ------------------------------------------------

    void remove_path_keeps_no_current_entry()
    {
        const QString a = put("clip_a.mp4");
        const QString b = put("clip_b.mp4");
        w->playlist = {a, b};
        w->playlist_index = -1;
        w->remove_path_from_playlist(b);
        QCOMPARE(w->playlist, QStringList{a});
        QCOMPARE(w->playlist_index, -1);
        QVERIFY(w->next_video_button->isHidden() && w->previous_video_button->isHidden());
    }
};

LUMORA_TEST_MAIN(DeleteAfterViewTest)
#include "tst_delete_after_view.moc"
