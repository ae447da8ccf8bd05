// When the delete-after-view offer shows: never two at once, never over
// another dialog of the window, and never about a file the window has moved
// on from.
#include "common/window_fixture.h"

#include "ui/dialogs/delete_after_view.h"
#include "ui/dialogs/settings.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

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
};

LUMORA_TEST_MAIN(DeleteOfferTest)
#include "tst_delete_offer.moc"
