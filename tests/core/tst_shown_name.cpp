/*
 * Runs names holding control, line-breaking and direction-changing characters through shown_text,
 * expecting one U+FFFD in place of each rejected character and the rest unchanged. Qt Test calls
 * the check once per data row. The same name also goes through printed_text, whose bytes are
 * searched for control codes, not compared with a fixed text.
 */
#include "common/test_env.h"
#include "core/shown_name.h"

#include <QtTest>

class ShownNameTest : public QObject {
    Q_OBJECT
private slots:
    void unsafe_characters_are_replaced_data();
    void unsafe_characters_are_replaced();
};

void ShownNameTest::unsafe_characters_are_replaced_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    const QString r(QChar::ReplacementCharacter);
    QTest::newRow("plain") << QStringLiteral("clip 1.mp4") << QStringLiteral("clip 1.mp4");
    QTest::newRow("Cyrillic and emoji") << QStringLiteral("Видео \U0001F600.mkv") << QStringLiteral("Видео \U0001F600.mkv");
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows:
    // joined, it would read as \x07b.
    QTest::newRow("terminal escapes") << QStringLiteral("a\x1b]0;T\x07" "b\x1b[2J\x01.mp4")
                                      << QStringLiteral("a%1]0;T%1b%1[2J%1.mp4").arg(r);
    QTest::newRow("line breaks") << QStringLiteral("a\nb\rc\vd\fe") << QStringLiteral("a%1b%1c%1d%1e").arg(r);
    QTest::newRow("DEL and C1") << QString::fromUtf16(u"a\u007fb\u0085c\u009bd") << QStringLiteral("a%1b%1c%1d").arg(r);
    QTest::newRow("line and paragraph separators") << QString::fromUtf16(u"a\u2028b\u2029c") << QStringLiteral("a%1b%1c").arg(r);
    // Joined with + because arg() reads up to two digits after the percent sign: %14pm would mean
    // place 14, not place 1.
    QTest::newRow("right-to-left override") << QString::fromUtf16(u"clip\u202e4pm.exe") << QStringLiteral("clip") + r + QStringLiteral("4pm.exe");
    QTest::newRow("embeddings and isolates")
        << QString::fromUtf16(u"\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069") << QString(8, QChar::ReplacementCharacter);
    // Marks that only hint a direction reorder nothing: they stay.
    QTest::newRow("direction marks") << QString::fromUtf16(u"a\u200eb\u200fc") << QString::fromUtf16(u"a\u200eb\u200fc");
}

void ShownNameTest::unsafe_characters_are_replaced()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(shown_text(name), shown);
    const QByteArray printed = printed_text(name);
    for (const char c : printed) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would fail the 0x20
        // bound without this cast.
        const auto b = static_cast<unsigned char>(c);
        QVERIFY2(b >= 0x20 && b != 0x7f, qPrintable(QString::number(b)));
    }
}

LUMORA_TEST_GUILESS_MAIN(ShownNameTest)
#include "tst_shown_name.moc"
