// Which audio output a stored choice names, worked out on device identifiers
// alone (Qt's device objects cannot be made up in a test).
#include "common/test_env.h"

#include "core/audio.h"

#include <QtTest>

// Checks three separate steps: turning identifier bytes into hex text, reading the saved text out
// of parsed settings, and finding that text in a list of outputs. The last two are table-driven,
// with Qt Test running the slot once for each row of its matching _data slot. The cases share no
// state, so their order does not matter.
class AudioChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void id_is_lower_case_hex()
    {
        // The explicit length 3 is needed because the first byte is zero, which would otherwise
        // end the literal and leave an empty array. Byte 0x00 must still give two digits, "00".
        QCOMPARE(audio_id_to_hex(QByteArray("\x00\xAB\x7f", 3)), QStringLiteral("00ab7f"));
        QCOMPARE(audio_id_to_hex(QByteArray("alsa:hw0")), QStringLiteral("616c73613a687730"));
        QCOMPARE(audio_id_to_hex(QByteArray()), QString());
    }

    void stored_choice_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("choice");
        QTest::newRow("missing") << QByteArray(R"({})") << QString();
        QTest::newRow("null") << QByteArray(R"({"audio_device_id":null})") << QString();
        QTest::newRow("empty") << QByteArray(R"({"audio_device_id":""})") << QString();
        QTest::newRow("text") << QByteArray(R"({"audio_device_id":"00ab"})") << QStringLiteral("00ab");
        // A value that is not a string counts as no choice; 5 must not become "5".
        QTest::newRow("number") << QByteArray(R"({"audio_device_id":5})") << QString();
        QTest::newRow("bool") << QByteArray(R"({"audio_device_id":true})") << QString();
        QTest::newRow("list") << QByteArray(R"({"audio_device_id":["00ab"]})") << QString();
    }
    void stored_choice()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, choice);
        QCOMPARE(stored_audio_device_id(Settings::parse(stored.toStdString())), choice);
    }

    void choose_output_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("index");
        const QStringList two{QStringLiteral("0a"), QStringLiteral("0b")};
        QTest::newRow("no outputs, no choice") << QStringList() << QString() << -1;
        QTest::newRow("no outputs, a choice") << QStringList() << QStringLiteral("0a") << -1;
        // An empty choice gives -1 even with outputs present, the same result as a choice that is
        // not found.
        QTest::newRow("default chosen") << two << QString() << -1;
        QTest::newRow("present") << two << QStringLiteral("0b") << 1;
        QTest::newRow("not present") << two << QStringLiteral("0c") << -1;
        // Matching is exact, which works because audio_id_to_hex writes lower-case digits.
        QTest::newRow("case matters") << two << QStringLiteral("0B") << -1;
        // "0b" stands at 1 and 2; the lower index is expected.
        QTest::newRow("two alike: the first")
            << QStringList{QStringLiteral("0c"), QStringLiteral("0b"), QStringLiteral("0b")} << QStringLiteral("0b") << 1;
    }
    void choose_output()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, wanted);
        QFETCH(int, index);
        QCOMPARE(choose_audio_output(present, wanted), index);
    }
};

LUMORA_TEST_GUILESS_MAIN(AudioChoiceTest)
#include "tst_audio_choice.moc"
