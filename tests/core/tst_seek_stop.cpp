// The stop a seek of the back end goes on to GStreamer with: a forward
// seek plays on to the end of the file's data, whatever length the back
// end guessed; a backward one keeps the place it plays back from.
#include "common/test_env.h"
#include "core/seek_stop.h"

#include <QtTest>

class SeekStopTest : public QObject {
    Q_OBJECT

private slots:
    void stop_data()
    {
        using seek_stop::End;
        using seek_stop::None;
        using seek_stop::Set;
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("made_type");
        QTest::addColumn<qint64>("made_at");
        const qint64 s = 1000000000;
        QTest::newRow("forward, to the length guessed") << 1.0 << int(Set) << 80 * s << int(Set) << qint64(-1);
        QTest::newRow("forward, no length known yet") << 1.0 << int(Set) << qint64(0) << int(Set) << qint64(-1);
        QTest::newRow("faster, to the length guessed") << 2.0 << int(Set) << 80 * s << int(Set) << qint64(-1);
        QTest::newRow("forward, from the end") << 1.0 << int(End) << qint64(0) << int(Set) << qint64(-1);
        QTest::newRow("forward, no stop") << 1.0 << int(None) << qint64(-1) << int(None) << qint64(-1);
        QTest::newRow("backward, from its place") << -1.0 << int(Set) << 30 * s << int(Set) << 30 * s;
    }
    void stop()
    {
        QFETCH(double, rate);
        QFETCH(int, type);
        QFETCH(qint64, at);
        QFETCH(int, made_type);
        QFETCH(qint64, made_at);
        const seek_stop::Stop made = seek_stop::for_seek(rate, {type, at});
        QCOMPARE(made.type, made_type);
        QCOMPARE(made.at, made_at);
    }
};

LUMORA_TEST_GUILESS_MAIN(SeekStopTest)
#include "tst_seek_stop.moc"
