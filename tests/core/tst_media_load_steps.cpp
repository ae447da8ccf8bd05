// One load's life, driven event by event on a clock of the test's own: each
// row is a sequence of what the back end, the container's check and the user
// do, and what the load answers, with when. The last answer's time is the
// row's worst case: how long a window shows nothing certain about the file.
#include "common/test_env.h"
#include "core/media_load.h"

#include <QStringList>
#include <QtTest>

#include <memory>

namespace {

// Each row's script is run against a real MediaLoad, and the words it produces are compared as one
// string. Driver turns a script word into one call on the load, and notes both the outcome the
// call returns and those the load sends through stepped, each stamped with the pretend clock. Only
// +N and run move that clock, by jumping to next_due() and calling wake(), so nothing waits in
// real time. The rows of both tables feed the same steps() slot. Two further tests cover a load
// destroyed with a step still due, and the sorting of the back end's error texts.
QString reason_name(LoadReason reason)
{
    switch (reason) {
    case LoadReason::None:
        return QStringLiteral("none");
    case LoadReason::Damaged:
        return QStringLiteral("damaged");
    case LoadReason::Unreadable:
        return QStringLiteral("unreadable");
    case LoadReason::Access:
        return QStringLiteral("access");
    case LoadReason::Format:
        return QStringLiteral("format");
    }
    return QString();
}

// An empty name stands for "no answer": hear() drops it, so a row lists just the steps that ask
// something of the window.
QString step_name(const MediaLoad::Outcome &o)
{
    switch (o.step) {
    case MediaLoad::Step::Nothing:
        return QString();
    case MediaLoad::Step::Start:
        return QStringLiteral("start");
    case MediaLoad::Step::Nudge:
        return QStringLiteral("nudge");
    case MediaLoad::Step::HoldForRetry:
        // The two holds are told apart by had_loaded: a failure while still loading gives
        // hold-first, one after the file had loaded gives hold. The rows rely on this, as their
        // pauses and number of tries differ.
        return o.had_loaded ? QStringLiteral("hold") : QStringLiteral("hold-first");
    case MediaLoad::Step::Retry:
        return QStringLiteral("retry");
    case MediaLoad::Step::Reload:
        return QStringLiteral("reload");
    case MediaLoad::Step::Unplayable:
        return QStringLiteral("unplayable:") + reason_name(o.reason);
    case MediaLoad::Step::Explain:
        return QStringLiteral("explain:") + reason_name(o.reason);
    case MediaLoad::Step::PlayedThrough:
        return QStringLiteral("played-through");
    case MediaLoad::Step::MoveOn:
        return QStringLiteral("move-on");
    }
    return QString();
}

// Plays a script against a load. Words, separated by spaces:
//   begin | begin-paused | begin-moved | begin-loaded   the load begins
//   check:streams | check:damaged | check:unreadable   the container's verdict
//   check-old:damaged                                  the verdict of a check let go
//   loading | loaded | invalid | invalid-end | ended | invalid-gone   the back end's state
//   error:other | error:damaged | error:codec | error:access   a failure it reports
//   progress | expire | stop | close | play            progress, a late expiry, Stop, Exit, Play
//   new                                                a new load takes over (the old one goes)
//   +N                                                 N ms pass
//   run                                                time passes until nothing is due (at most 60 s)
class Driver {
public:
    // Milliseconds, starting at 0. It is declared before load so that load, whose callbacks reach
    // back into this object, is destroyed first. Those callbacks hold this, so a Driver must stay
    // where it was built.
    qint64 clock = 0;
    QStringList heard;

    Driver() { renew(); }

    // Replaces the load but keeps clock and heard, so after "new" the row still shows what the old
    // load answered, and would show anything it said later.
    void renew()
    {
        load = std::make_unique<MediaLoad>(nullptr, [this] { return clock; });
        // Check numbers rise by one per load from 1, so the number below the expected one, which
        // check-old sends, is never the current one and cannot wrap below 0.
        load->expect_check(++check);
        // The load is also the context object, so the connection ends with it. Delivery is direct
        // within one thread, so hear() runs while clock still stands at the step's own time.
        QObject::connect(load.get(), &MediaLoad::stepped, load.get(),
                         [this](const MediaLoad::Outcome &o) { hear(o); });
    }

    // Stops at the first word act() does not know and returns false, which fails the row with its
    // script printed instead of letting a typing slip pass as silence.
    bool play(const QString &script)
    {
        for (const QString &word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (!act(word))
                return false;
        }
        return true;
    }

    // Reads the number after the '@' of the last answer: "unplayable:damaged@1200" gives 1200.
    // With nothing heard it is -1, which rows with empty answers expect.
    qint64 last_time() const
    {
        return heard.isEmpty() ? -1 : heard.last().section(QLatin1Char('@'), 1).toLongLong();
    }

    std::unique_ptr<MediaLoad> load;

private:
    quint64 check = 0;

    void hear(const MediaLoad::Outcome &o)
    {
        const QString name = step_name(o);
        if (!name.isEmpty())
            heard << name + QLatin1Char('@') + QString::number(clock);
    }
    // Goes from one due time to the next instead of straight to the end, so each step is stamped
    // when it fell due. With "begin loading +500", the clock stops at 350 for start@350 and only
    // then moves to 500.
    void pass(qint64 ms)
    {
        const qint64 end = clock + ms;
        for (;;) {
            const qint64 next = load->next_due();
            // A negative next_due() means nothing is due. A step due exactly at the end still
            // runs: after hold-first@500, "+300" is enough for retry@800.
            if (next < 0 || next > end)
                break;
            // A step may already be overdue when time is next let pass; the clock must not run
            // backwards to it.
            clock = std::max(clock, next);
            load->wake();
        }
        clock = end;
    }
    // Unlike pass(), it leaves the clock at the last step instead of moving on to the limit. The
    // limit is fixed once at the start, so a load that keeps setting itself new steps cannot hold
    // the test for ever. Both loops count on wake() using up what is due.
    void run()
    {
        const qint64 end = clock + 60000;
        for (qint64 next = load->next_due(); next >= 0 && next <= end; next = load->next_due()) {
            clock = std::max(clock, next);
            load->wake();
        }
    }
    // Anything other than streams and damaged gives the Unreadable verdict.
    ContainerReading reading(const QString &what) const
    {
        if (what == QLatin1String("streams"))
            return {ContainerVerdict::Streams, QString()};
        if (what == QLatin1String("damaged"))
            return {ContainerVerdict::Damaged, QStringLiteral("Invalid data found when processing input")};
        return {ContainerVerdict::Unreadable, QStringLiteral("Input/output error")};
    }
    // Returns false only for a word that matches no branch. Words that carry a value or a variant
    // are matched by their prefix, the others whole.
    bool act(const QString &word)
    {
        if (word.startsWith(QLatin1Char('+'))) {
            pass(word.mid(1).toLongLong());
            return true;
        }
        if (word == QLatin1String("run")) {
            run();
            return true;
        }
        if (word == QLatin1String("new")) {
            // The old load is closed before renew() destroys it, the same order as a window
            // handing over to another file.
            load->close();
            renew();
            return true;
        }
        // Each variant changes one argument of plain begin: begin-paused the first, begin-moved
        // the second, begin-loaded the third. The outcome begin() returns is noted like any other,
        // but the first start@0 of a file opened to play is not in it: it falls due at 0 and is
        // heard only once time passes.
        if (word.startsWith(QLatin1String("begin"))) {
            const bool loaded = word == QLatin1String("begin-loaded");
            hear(load->begin(word != QLatin1String("begin-paused"), word == QLatin1String("begin-moved"),
                             loaded ? BackEndState::Loaded : BackEndState::Loading));
            return true;
        }
        if (word.startsWith(QLatin1String("check:"))) {
            hear(load->verdict(load->expected_check(), reading(word.section(QLatin1Char(':'), 1))));
            return true;
        }
        if (word.startsWith(QLatin1String("check-old:"))) {
            hear(load->verdict(load->expected_check() - 1, reading(word.section(QLatin1Char(':'), 1))));
            return true;
        }
        static const QHash<QString, BackEndFailure> failures{
            {QStringLiteral("error:other"), BackEndFailure::Other},
            {QStringLiteral("error:damaged"), BackEndFailure::Damaged},
            {QStringLiteral("error:codec"), BackEndFailure::CodecMissing},
            {QStringLiteral("error:access"), BackEndFailure::Access},
        };
        // Looked up with contains() first, because value() on an unknown word would return a
        // default failure and report it to the load.
        if (failures.contains(word)) {
            hear(load->error(failures.value(word)));
            return true;
        }
        // Calls outside hear() return nothing to note; their effect shows in later answers or
        // through stepped. invalid-gone spells out the second argument only to reach the third.
        if (word == QLatin1String("loading"))
            hear(load->status(BackEndState::Loading));
        else if (word == QLatin1String("loaded"))
            hear(load->status(BackEndState::Loaded));
        else if (word == QLatin1String("ended"))
            hear(load->status(BackEndState::Ended));
        else if (word == QLatin1String("invalid"))
            hear(load->status(BackEndState::Invalid));
        else if (word == QLatin1String("invalid-end"))
            hear(load->status(BackEndState::Invalid, true));
        else if (word == QLatin1String("invalid-gone"))
            hear(load->status(BackEndState::Invalid, false, false));
        else if (word == QLatin1String("progress"))
            load->progress();
        else if (word == QLatin1String("expire"))
            hear(load->expire());
        else if (word == QLatin1String("stop"))
            load->stop();
        else if (word == QLatin1String("close"))
            load->close();
        else if (word == QLatin1String("play"))
            load->want_play();
        else
            return false;
        return true;
    }
};

} // namespace

// The two functions that add rows are plain private members and not slots, since Qt Test would run
// a private slot as a test of its own.
class MediaLoadStepsTest : public QObject {
    Q_OBJECT

private:
    // Loads that play, fail, stick or are judged by their container.
    static void add_life_rows()
    {
        // ---- files that play ----
        QTest::newRow("good file, opened to play")
            << "begin loading check:streams +120 loaded run" << "start@0 start@120 start@350" << qint64(350);
        // Opened paused, the file gets the one start when it loads. Opened to play, it also gets
        // one at 0 and another at 350, as the row above shows.
        QTest::newRow("good file, opened paused")
            << "begin-paused loading check:streams +120 loaded run" << "start@120" << qint64(120);
        QTest::newRow("early load that had loaded")
            << "begin-loaded check:streams run" << "start@0 start@350" << qint64(350);
        // Each wait is 9 s, under the 10 s after which a silent load is made afresh (see the stuck
        // rows), so progress at 9000 and 18000 carries the watch on to 27000.
        QTest::newRow("slow share: progress keeps the watch off")
            << "begin-paused loading +9000 progress +9000 progress +9000 loaded run" << "start@27000" << qint64(27000);
        // ---- a start the busy back end gives up on ----
        QTest::newRow("failed first start tried once more, then plays")
            << "begin-paused loading +500 error:other invalid +300 loading +200 loaded run"
            << "hold-first@500 retry@800 start@1000" << qint64(1000);
        QTest::newRow("failed first start of a file opened to play is checked after the retry")
            << "begin loading +500 error:other invalid +300 loading +200 loaded run"
            << "start@0 start@350 hold-first@500 retry@800 start@1000 nudge@1200 nudge@2000 nudge@3300"
            << qint64(3300);
        // A file that never loaded gets one retry only: failed at 500, retried 300 ms later at
        // 800, failed again 400 ms on, so the end comes at 1200 with no second hold.
        QTest::newRow("second failure ends the load")
            << "begin-paused loading check:streams +500 error:other invalid +300 loading +400 error:other invalid run"
            << "hold-first@500 retry@800 unplayable:damaged@1200" << qint64(1200);
        // The retry starts a new 10 s watch, 800 + 10000 = 10800. Having been retried, the load is
        // not made afresh as well, so the wait does not grow by another 10 s.
        QTest::newRow("retried first start that sticks ends at the first expiry")
            << "begin-paused loading +500 error:other invalid +300 loading run"
            << "hold-first@500 retry@800 unplayable:damaged@10800" << qint64(10800);
        // The pauses grow by 200 ms: 0 + 200 = 200, 200 + 400 = 600, 600 + 600 = 1200. The fourth
        // give-up ends the load, with reason none because no error was reported.
        QTest::newRow("loaded file that gives up is tried three times")
            << "begin-paused loaded invalid +200 loaded invalid +400 loaded invalid +600 loaded invalid run"
            << "start@0 hold@0 retry@200 start@200 hold@200 retry@600 start@600 hold@600 retry@1200 start@1200 "
               "unplayable:none@1200"
            << qint64(1200);
        QTest::newRow("give-up on the last frames ends the file")
            << "begin-paused loaded +3000 invalid-end run" << "start@0 played-through@3000" << qint64(3000);
        // The same failure with plain invalid would hold and retry; the third argument of status()
        // being false ends the load at once.
        QTest::newRow("file gone since: no second start")
            << "begin-paused loading +500 error:other invalid-gone run" << "unplayable:damaged@500" << qint64(500);
        // ---- a load that sticks ----
        QTest::newRow("stuck load made afresh once, then unplayable")
            << "begin-paused loading run" << "reload@10000 unplayable:none@20000" << qint64(20000);
        // Making the load afresh starts the watch again, so loading 3 s later, at 13000, is well
        // before the second expiry at 20000.
        QTest::newRow("stuck reload that loads plays")
            << "begin-paused loading +10000 loading +3000 loaded run" << "reload@10000 start@13000" << qint64(13000);
        QTest::newRow("expiry once loaded does nothing")
            << "begin-paused loading +100 loaded +5000 ended run" << "start@100" << qint64(100);
        // ---- what the file is said to be ----
        QTest::newRow("container holds nothing: at once")
            << "begin loading +40 check:damaged run" << "start@0 unplayable:damaged@40" << qint64(40);
        QTest::newRow("container unreadable") << "begin-paused loading +40 check:unreadable run"
                                              << "unplayable:unreadable@40" << qint64(40);
        // Three reports arrive at 1500 but only one answer is heard: once a load has ended,
        // repeats of the failure stay silent.
        QTest::newRow("damaged data with a whole header: no second start")
            << "begin-paused loading check:streams +1500 error:damaged error:damaged invalid run"
            << "unplayable:damaged@1500" << qint64(1500);
        // The first telling failure decides the reason; the general error after it does not
        // replace format.
        QTest::newRow("codec missing: not supported, no second start")
            << "begin-paused loading check:streams +140 error:codec error:other invalid run"
            << "unplayable:format@140" << qint64(140);
        QTest::newRow("access refused: no second start")
            << "begin-paused loading +10 error:access invalid run" << "unplayable:access@10" << qint64(10);
        // The retry, 300 ms after the hold, would come at 320. The verdict at 50 ends the load
        // first, and run shows that the retry is dropped.
        QTest::newRow("verdict during the pause before the retry")
            << "begin-paused loading +20 error:other invalid +30 check:damaged run"
            << "hold-first@20 unplayable:damaged@50" << qint64(50);
        // A verdict that comes after the end cannot end the load twice, so it is passed on as
        // explain, with the more exact reason.
        QTest::newRow("reason told after the end")
            << "begin-paused loading +10 error:access invalid +5 check:damaged run"
            << "unplayable:access@10 explain:damaged@15" << qint64(15);
        QTest::newRow("verdict of a check let go") << "begin-paused loading check-old:damaged +100 loaded run"
                                                   << "start@100" << qint64(100);
        QTest::newRow("a file that loaded is the back end's to judge")
            << "begin-paused loading +100 loaded check:damaged run" << "start@100" << qint64(100);
        // Moving on is a step due at once, not part of the verdict's answer, so it comes in run at
        // the same 40 ms.
        QTest::newRow("unplayable file reached by moving on is passed over")
            << "begin-moved loading +40 check:damaged run" << "start@0 unplayable:damaged@40 move-on@40" << qint64(40);
    }

    // Stop, Exit and a new load, in each state a load can be in.
    static void add_end_rows()
    {

        // These three lists go together by index: states[i] brings a load to a point, before[i] is
        // all it has said by then, names[i] labels the row. A new state needs an entry in each.
        const QStringList states{
            QStringLiteral("begin loading +100"),                                // loading, start checks due
            QStringLiteral("begin loading +500 error:other invalid +100"),       // a retry due
            QStringLiteral("begin loading +500 error:other invalid +300 +100"),  // retried, checks due
            QStringLiteral("begin-paused loading +10000 +100"),                  // reloaded, watched
            QStringLiteral("begin-paused loaded invalid"),                       // a loaded start's retry due
            QStringLiteral("begin-moved loading check:damaged"),                 // moving on due
        };
        // The ending must add nothing, so these are the whole expected answers, and the worst time
        // is read from the number after the last '@'. The last entry has no start@0 because no
        // time passes in its script: the start is still due when the verdict ends the load.
        const QStringList before{
            QStringLiteral("start@0"),
            QStringLiteral("start@0 start@350 hold-first@500"),
            QStringLiteral("start@0 start@350 hold-first@500 retry@800"),
            QStringLiteral("reload@10000"),
            QStringLiteral("start@0 hold@0"),
            QStringLiteral("unplayable:damaged@0"),
        };
        const QStringList names{QStringLiteral("loading"), QStringLiteral("retry due"),
                                QStringLiteral("retried"), QStringLiteral("reloaded"),
                                QStringLiteral("loaded, retry due"), QStringLiteral("move-on due")};
        for (int i = 0; i < states.size(); ++i) {
            // Six states by three endings make 18 rows. The run after each ending gives a step
            // left behind up to 60 s to show itself.
            for (const QString &end : {QStringLiteral("close"), QStringLiteral("stop"), QStringLiteral("new")}) {
                // Nothing of the load acts after it: not on its own, nor on
                // a late report of the back end (a new load is quiet too
                // until it begins).
                QTest::newRow(qPrintable(end + QStringLiteral(" when ") + names.at(i)))
                    << states.at(i) + QLatin1Char(' ') + end + QStringLiteral(" run")
                    << before.at(i) << before.at(i).section(QLatin1Char('@'), -1).toLongLong();
            }
        }
        // close comes before any time has passed, so even the start due at 0 is dropped and
        // nothing is heard, hence -1.
        QTest::newRow("late reports after close")
            << "begin loading close error:other invalid check:damaged loaded run" << "" << qint64(-1);
        QTest::newRow("late expiry after stop")
            << "begin-paused loading +100 stop expire run" << "" << qint64(-1);
        // Stop drops the start due at 0 and the later checks. Play only records the wish again, so
        // the one start comes with loaded at 200.
        QTest::newRow("play pressed while a stopped load still loads")
            << "begin loading stop play +200 loaded run" << "start@200" << qint64(200);
    }

private slots:
    void steps_data()
    {
        // Values must follow the column order and have exactly these types; that is why the rows
        // wrap their times in qint64, as a plain int would be refused.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("answers");
        QTest::addColumn<qint64>("worst");
        add_life_rows();
        add_end_rows();
    }

    void steps()
    {
        QFETCH(QString, script);
        QFETCH(QString, answers);
        QFETCH(qint64, worst);
        Driver d;
        QVERIFY2(d.play(script), qPrintable(script));
        // Comparing the joined text catches a missing, extra, late or misplaced answer in one go.
        QCOMPARE(d.heard.join(QLatin1Char(' ')), answers);
        QCOMPARE(d.last_time(), worst);
    }

    // A load's steps due later are its own: they go with it.
    void steps_die_with_the_load()
    {
        qint64 clock = 0;
        int heard = 0;
        {
            // The clock and the counter live outside this block because the load's callbacks refer
            // to them; the load itself is destroyed at its end with a step still due.
            MediaLoad load(nullptr, [&] { return clock; });
            QObject::connect(&load, &MediaLoad::stepped, &load, [&] { ++heard; });
            load.expect_check(1);
            load.begin(true, true, BackEndState::Loading);
            // Without a step due here, the silence checked below would prove nothing.
            QVERIFY(load.next_due() >= 0);
        }
        clock = 60000;
        QCoreApplication::processEvents();
        QCOMPARE(heard, 0);
    }

    // The back end's words, in English or translated, say a codec is
    // missing or the data are damaged; other words say neither.
    void back_end_words_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("codec_missing");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("missing plug-in") << "Your GStreamer installation is missing a plug-in." << true << false;
        QTest::newRow("no decoder (Qt)") << "Cannot play stream of type: <unknown>" << true << false;
        QTest::newRow("no valid frames") << "No valid frames decoded before end of stream" << false << true;
        QTest::newRow("cannot decode") << "Could not decode stream." << false << true;
        QTest::newRow("stream error") << "Internal data stream error." << false << false;
        QTest::newRow("empty") << "" << false << false;
    }
    void back_end_words()
    {
        QFETCH(QString, text);
        QFETCH(bool, codec_missing);
        QFETCH(bool, damaged);
        // Each text is put to both functions, so one that starts to match the other kind as well
        // fails its row.
        QCOMPARE(back_end_text_says_codec_missing(text), codec_missing);
        QCOMPARE(back_end_text_says_data_damaged(text), damaged);
    }
};

LUMORA_TEST_GUILESS_MAIN(MediaLoadStepsTest)

#include "tst_media_load_steps.moc"
