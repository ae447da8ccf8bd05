// The back end's seeks made accurate: a flushing seek gets the accurate flag,
// one that says itself where to land is left alone, and the program's own
// definition is the one the back end's calls reach.
#include "common/test_env.h"
#include "core/exact_seeks.h"

#include <QtTest>

class ExactSeeksTest : public QObject {
    Q_OBJECT

private slots:
    void flags_data()
    {
        // GStreamer's seek flags.
        enum { Flush = 1, Accurate = 2, KeyUnit = 4, Segment = 8, TrickMode = 16, SnapBefore = 32, SnapAfter = 64,
               TrickModeKeyUnits = 128, InstantRateChange = 1024 };
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("made");
        QTest::newRow("the back end's seek") << int(Flush) << int(Flush | Accurate);
        QTest::newRow("accurate already") << int(Flush | Accurate) << int(Flush | Accurate);
        QTest::newRow("a segment seek") << int(Flush | Segment) << int(Flush | Segment | Accurate);
        QTest::newRow("to a key frame") << int(Flush | KeyUnit) << int(Flush | KeyUnit);
        QTest::newRow("snapping to a key frame") << int(Flush | KeyUnit | SnapBefore) << int(Flush | KeyUnit | SnapBefore);
        QTest::newRow("snapping after") << int(Flush | SnapAfter) << int(Flush | SnapAfter);
        QTest::newRow("a trick mode") << int(Flush | TrickMode | TrickModeKeyUnits) << int(Flush | TrickMode | TrickModeKeyUnits);
        QTest::newRow("without a flush") << 0 << 0;
        QTest::newRow("a rate change in place") << int(InstantRateChange) << int(InstantRateChange);
    }
    void flags()
    {
        QFETCH(int, asked);
        QFETCH(int, made);
        QCOMPARE(exact_seeks::flags_for(asked), made);
    }

    // A program built on the core exports the definition, and looking the
    // name up finds it, as the back end's plugin does.
    void the_back_end_reaches_it()
    {
#ifdef Q_OS_LINUX
        QVERIFY(exact_seeks::in_effect());
#else
        QSKIP("GStreamer is the back end on Linux only");
#endif
    }
};

LUMORA_TEST_GUILESS_MAIN(ExactSeeksTest)
#include "tst_exact_seeks.moc"
