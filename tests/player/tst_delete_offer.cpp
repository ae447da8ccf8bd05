// When the delete-after-view offer shows: never two at once, never over
// another dialog of the window, and never about a file the window has moved
// on from.
#include "common/window_fixture.h"

#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSemaphore>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using lumora_test::clip;
// Most waits here follow a load (a file opened, the folder moving on, a
// start tried again): they outlast the load watchdog's whole span.
constexpr int kWait = lumora_test::kLoadWait;

int visible_dialogs()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(widget) && widget->isVisible())
            ++count;
    return count;
}

void click_button(QWidget *dialog, const QString &text)
{
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        if (b->text() == text) {
            b->click();
            return;
        }
}

} // namespace

class DeleteOfferTest : public QObject, public lumora_test::WindowFixture {
    Q_OBJECT

private:
    struct Offer {
        QString text;        // what the offer says (it names the file)
        QString playing;     // the window's file when the offer showed
        int dialogs = 0;     // dialogs on screen then, the offer's included
    };
    QList<Offer> offers;

    // Runs `step` on each modal dialog that comes to the top, once per
    // dialog, from within its own event loop; every offer is recorded first.
    void watch_modals(std::function<void(QWidget *)> step)
    {
        modal_watch.start(
            [this, step](QWidget *modal) {
                if (modal->property("seen").toBool())
                    return;
                if (qobject_cast<DeleteAfterViewDialog *>(modal)) {
                    modal->setProperty("seen", true);
                    QStringList text;
                    for (QLabel *label : modal->findChildren<QLabel *>())
                        text << label->text();
                    offers.append({text.join('\n'), w->media_path, visible_dialogs()});
                }
                step(modal);
            },
            50);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(clip("clip_b.mp4")), "test clips missing: run through ctest");
    }

    void init()
    {
        QVERIFY(fresh_start());
        offers.clear();
        QVERIFY(open_window(QSize(900, 600)));
        w->prompt_delete_after_view = true;
    }

    void cleanup() { close_all(); }

    // Files handed over by later starts while the offer is open are not
    // loaded under it: the window only comes forward, and the latest of
    // them plays once the offer is answered, in place of the next file. Its
    // own end makes one offer, about it.
    void handed_over_file_waits_for_the_answer_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("keep") << QStringLiteral("keep_file");
        QTest::newRow("delete") << QStringLiteral("delete_file");
    }
    void handed_over_file_waits_for_the_answer()
    {
        QFETCH(QString, answer);
        const QString one = put("clip_b.mp4", "1.mp4");
        const QString two = put("clip_c.mkv", "2.mkv");
        const QString three = put("clip_b.mp4", "3.mp4");
        QString loaded_under_offer;
        int open_offers = 0;
        watch_modals([&](QWidget *modal) {
            if (offers.size() == 1) {
                w->handle_ipc_message("OPEN::" + three);
                w->handle_ipc_message("OPEN::" + dir->path());
                w->handle_ipc_message("OPEN::" + two);
                w->handle_ipc_message("SHOW");
                loaded_under_offer = w->media_path;
                open_offers = visible_dialogs();
                click_button(modal, w->t(answer));
            } else {
                click_button(modal, w->t(QStringLiteral("keep_file")));
            }
        });
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(offers.size() == 1 && w->media_path == two && playing(), kWait);
        QCOMPARE(loaded_under_offer, one);
        QCOMPARE(open_offers, 1);
        QCOMPARE(offers.first().playing, one);
        QVERIFY(offers.first().text.contains("1.mp4"));
        QCOMPARE(QFileInfo::exists(one), answer == QLatin1String("keep_file"));
        QVERIFY(QFileInfo::exists(two));
        QVERIFY(QFileInfo::exists(three));

        QTRY_VERIFY_WITH_TIMEOUT(offers.size() >= 2, kWait);
        QCOMPARE(offers.at(1).playing, two);
        QVERIFY(offers.at(1).text.contains("2.mkv"));
        QCOMPARE(offers.at(1).dialogs, 1);
        QVERIFY(QFileInfo::exists(two));
    }

    // The file ends under the settings dialog: the offer waits until that
    // dialog has closed, then shows alone.
    void offer_waits_for_the_settings_dialog()
    {
        const QString one = put("clip_b.mp4", "1.mp4");
        bool ended_under_settings = false;
        bool settings_closed = false;
        int ticks_since_end = 0;
        watch_modals([&](QWidget *modal) {
            if (qobject_cast<DeleteAfterViewDialog *>(modal)) {
                click_button(modal, w->t(QStringLiteral("keep_file")));
                return;
            }
            if (!qobject_cast<SettingsDialog *>(modal))
                return;
            // Give an offer that would stack over the settings every chance
            // to show before they close.
            if (!w->_delete_offer_shown || ++ticks_since_end < 6)
                return;
            ended_under_settings = offers.isEmpty();
            modal->setProperty("seen", true);
            settings_closed = true;
            qobject_cast<QDialog *>(modal)->reject();
        });
        w->load_media(one, true);
        QTimer::singleShot(0, w.get(), [this] { w->open_settings(); });
        QTRY_VERIFY_WITH_TIMEOUT(settings_closed && offers.size() == 1, kWait);
        QVERIFY(ended_under_settings);
        QCOMPARE(offers.first().dialogs, 1);
        QCOMPARE(offers.first().playing, one);
        QVERIFY(offers.first().text.contains("1.mp4"));
        QTRY_COMPARE_WITH_TIMEOUT(visible_dialogs(), 0, kWait);
        QVERIFY(QFileInfo::exists(one));
    }

    // A message box over the settings: the offer waits for both.
    void offer_waits_for_stacked_dialogs()
    {
        const QString one = put("clip_b.mp4", "1.mp4");
        QDialog outer(w.get());
        outer.setModal(true);
        QDialog inner(&outer);
        inner.setModal(true);
        bool inner_opened = false;
        int ticks_since_end = 0;
        watch_modals([&](QWidget *modal) {
            if (qobject_cast<DeleteAfterViewDialog *>(modal)) {
                click_button(modal, w->t(QStringLiteral("keep_file")));
                return;
            }
            if (modal == &outer && !inner_opened) {
                inner_opened = true;
                QTimer::singleShot(0, &inner, [&inner] { inner.exec(); });
                return;
            }
            if (modal != &inner || !w->_delete_offer_shown || ++ticks_since_end < 6)
                return;
            inner.setProperty("seen", true);
            inner.reject();
            // The outer one stays a while: the offer still waits.
            QTimer::singleShot(300, &outer, [&outer] { outer.reject(); });
        });
        w->load_media(one, true);
        QTimer::singleShot(0, &outer, [&outer] { outer.exec(); });
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kWait);
        QVERIFY(!outer.isVisible());
        QVERIFY(!inner.isVisible());
        QCOMPARE(offers.first().dialogs, 1);
    }

    // A file loaded while its offer waits: that offer is dropped, and the new
    // file's own end makes the only offer.
    void waiting_offer_of_a_file_left_is_dropped()
    {
        const QString one = put("clip_b.mp4", "1.mp4");
        const QString two = put("clip_c.mkv", "2.mkv");
        bool handed_over = false;
        int ticks_since_end = 0;
        watch_modals([&](QWidget *modal) {
            if (qobject_cast<DeleteAfterViewDialog *>(modal)) {
                click_button(modal, w->t(QStringLiteral("keep_file")));
                return;
            }
            auto *settings = qobject_cast<SettingsDialog *>(modal);
            if (!settings || !w->_delete_offer_shown)
                return;
            if (!handed_over) {
                // A later start hands a file over under the settings.
                handed_over = true;
                w->handle_ipc_message("OPEN::" + two);
                return;
            }
            if (w->media_path != two || ++ticks_since_end < 6)
                return;
            settings->setProperty("seen", true);
            settings->reject();
        });
        w->load_media(one, true);
        QTimer::singleShot(0, w.get(), [this] { w->open_settings(); });
        QTRY_COMPARE_WITH_TIMEOUT(offers.size(), 1, kWait);
        QVERIFY2(offers.first().text.contains("2.mkv"), qPrintable(offers.first().text));
        QCOMPARE(offers.first().playing, two);
        QCOMPARE(offers.first().dialogs, 1);
        QTRY_COMPARE_WITH_TIMEOUT(w->player->playbackState(), QMediaPlayer::StoppedState, kWait);
        QCOMPARE(offers.size(), 1);
    }

    // The offer opens with the focus on Keep: Space (the play/pause key,
    // pressed as the file ends) or Enter at that moment keeps the file and
    // its folder, and never ticks "delete the folder too".
    void offer_opens_on_the_safe_answer_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("space") << int(Qt::Key_Space);
        QTest::newRow("return") << int(Qt::Key_Return);
        QTest::newRow("enter") << int(Qt::Key_Enter);
    }
    void offer_opens_on_the_safe_answer()
    {
        QFETCH(int, key);
        QVERIFY(QDir(dir->path()).mkpath("show"));
        const QString one = put("clip_b.mp4", "show/1.mp4");
        QFile notes(dir->filePath("show/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QString focused;
        bool active = false;
        bool still_open = false;
        bool ticked = false;
        watch_modals([&](QWidget *modal) {
            auto *offer = qobject_cast<DeleteAfterViewDialog *>(modal);
            if (!offer)
                return;
            // As a window manager gives a new dialog the keyboard (the
            // offscreen platform may hand it back to the window late).
            offer->activateWindow();
            active = QTest::qWaitFor([offer] { return QApplication::activeWindow() == offer; }, 5000);
            auto *button = qobject_cast<QAbstractButton *>(offer->focusWidget());
            focused = button ? button->text() : QStringLiteral("(no button)");
            QTest::keyClick(offer->windowHandle(), Qt::Key(key));
            still_open = offer->isVisible();
            ticked = offer->delete_parent_checkbox->isChecked();
            if (still_open) {
                offer->delete_parent_checkbox->setChecked(false);
                click_button(offer, w->t(QStringLiteral("keep_file")));
            }
        });
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(offers.size() == 1 && visible_dialogs() == 0, kWait);
        QVERIFY(active);
        QCOMPARE(focused, w->t(QStringLiteral("keep_file")));
        QVERIFY(!ticked);
        QVERIFY(!still_open);
        QVERIFY(QFileInfo::exists(one));
        QVERIFY(QFileInfo::exists(notes.fileName()));
    }

    // The folder goes on a thread of its own: while it goes (held here once
    // examined) the window keeps answering and shows that it is busy, and
    // the next file, which lay in that folder, is not loaded. When the
    // removal ends the pointer is back and the playlist moves on.
    void folder_goes_while_the_window_answers()
    {
        QVERIFY(QDir(dir->path()).mkpath("show/extras"));
        const QString one = put("clip_b.mp4", "show/1.mp4");
        const QString two = put("clip_c.mkv", "show/2.mkv");
        QFile notes(dir->filePath("show/extras/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        QSemaphore go_on;
        std::atomic<bool> examined{false};
        std::atomic<bool> held_too_long{false};
        // The removal is held until the test lets it go, or for a time far
        // past the window's bound below: a window that waits for the
        // removal answers only then.
        w->_folder_removal_seams.examined = [&] {
            examined = true;
            if (!go_on.tryAcquire(1, 90000))
                held_too_long = true;
        };
        QStringList boxes;
        watch_modals([&](QWidget *modal) {
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull()) {
                boxes << message;
                return;
            }
            if (auto *offer = qobject_cast<DeleteAfterViewDialog *>(modal)) {
                offer->delete_parent_checkbox->setChecked(true);
                click_button(offer, w->t(QStringLiteral("delete_file")));
            }
        });
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(examined, kWait);
        // A hang, not a speed: a busy machine delays a queued call by
        // seconds at worst (making a whole window took up to 6 s on a
        // two-core machine under a load of 64 to 92).
        bool answered = false;
        QTimer::singleShot(0, w.get(), [&answered] { answered = true; });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QVERIFY(w->media_path.isEmpty());
        QVERIFY(QFileInfo::exists(two));
        go_on.release();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir->filePath("show")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::overrideCursor(), kWait);
        QVERIFY(!held_too_long);
        QTRY_VERIFY_WITH_TIMEOUT(w->playlist.isEmpty(), kWait);
        QVERIFY(w->media_path.isEmpty());
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    }

    // The window is closed while a folder goes (slowly here: each entry
    // takes 50 ms, 10 s in all): the removal stops between two entries and
    // the window goes, leaving the rest in place.
    void closing_stops_a_removal()
    {
        QVERIFY(QDir(dir->path()).mkpath("show"));
        const QString one = put("clip_b.mp4", "show/1.mp4");
        constexpr int kEntries = 200;
        for (int i = 0; i < kEntries; ++i) {
            QFile extra(dir->filePath(QStringLiteral("show/%1.txt").arg(i)));
            QVERIFY(extra.open(QIODevice::WriteOnly));
        }
        std::atomic<int> removed{0};
        w->_folder_removal_seams.removed = [&](const QString &) {
            ++removed;
            QThread::msleep(50);
        };
        watch_modals([&](QWidget *modal) {
            if (auto *offer = qobject_cast<DeleteAfterViewDialog *>(modal)) {
                offer->delete_parent_checkbox->setChecked(true);
                click_button(offer, w->t(QStringLiteral("delete_file")));
            }
        });
        w->load_media(one, true);
        QTRY_VERIFY_WITH_TIMEOUT(removed > 0, kWait);
        modal_watch.stop();
        w->close();
        w.reset();
        const int gone = removed;
        QVERIFY2(gone < kEntries / 2, qPrintable(QString::number(gone)));
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(QDir(dir->filePath("show")).entryList(QDir::Files).size(), kEntries - gone);
    }

    // The file that ended is the one the window played and held open: a
    // file of the same name put in its place since (downloaded again, say)
    // is another file. Whether that happened before the offer showed (it
    // waited behind the settings) or while it was open, the new file stays,
    // and so does its folder, and the user is told, in the interface's
    // language.
    void file_replaced_since_played_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("before_offer");
        QTest::addColumn<QString>("reason");
        QTest::newRow("while the offer is open") << "en" << false << "no longer the file that was played";
        QTest::newRow("before the offer showed") << "en" << true << "no longer the file that was played";
        QTest::newRow("russian") << "ru" << false << QString::fromUtf8("уже не тот файл");
    }
    void file_replaced_since_played()
    {
        QFETCH(QString, language);
        QFETCH(bool, before_offer);
        QFETCH(QString, reason);
        w->translations = &get_translator(language);
        QVERIFY(QDir(dir->path()).mkpath("show"));
        const QString one = put("clip_b.mp4", "show/1.mp4");
        QFile notes(dir->filePath("show/notes.txt"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.close();
        const auto replace = [&] {
            QFile::remove(one);
            QFile::copy(clip("clip_c.mkv"), one);
        };
        QStringList boxes;
        int ticks_since_end = 0;
        watch_modals([&](QWidget *modal) {
            const QString message = lumora_test::accept_message(modal);
            if (!message.isNull()) {
                boxes << message;
                return;
            }
            if (auto *settings = qobject_cast<SettingsDialog *>(modal)) {
                if (!w->_delete_offer_shown || ++ticks_since_end < 6)
                    return;
                replace();
                settings->setProperty("seen", true);
                settings->reject();
                return;
            }
            if (auto *offer = qobject_cast<DeleteAfterViewDialog *>(modal)) {
                if (!before_offer)
                    replace();
                offer->delete_parent_checkbox->setChecked(true);
                click_button(offer, w->t(QStringLiteral("delete_file")));
            }
        });
        w->load_media(one, true);
        if (before_offer)
            QTimer::singleShot(0, w.get(), [this] { w->open_settings(); });
        QTRY_COMPARE_WITH_TIMEOUT(boxes.size(), 1, kWait);
        QVERIFY2(boxes.first().contains(reason), qPrintable(boxes.first()));
        QCOMPARE(offers.size(), 1);
        QVERIFY(QFileInfo::exists(one));
        QCOMPARE(QFileInfo(one).size(), QFileInfo(clip("clip_c.mkv")).size());
        QVERIFY(QFileInfo::exists(notes.fileName()));
    }
};

LUMORA_TEST_MAIN(DeleteOfferTest)
#include "tst_delete_offer.moc"
