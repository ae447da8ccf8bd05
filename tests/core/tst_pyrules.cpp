#include "common/test_env.h"
#include "core/pyrules.h"

#include <QtTest>

class PyRulesTest : public QObject {
    Q_OBJECT
private slots:
    void truthy_data();
    void truthy();
    void integer_rule_data();
    void integer_rule();
    void rounding_and_division();
};

void PyRulesTest::truthy_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("expected");
    QTest::newRow("null") << QByteArray("null") << false;
    QTest::newRow("false") << QByteArray("false") << false;
    QTest::newRow("zero") << QByteArray("0") << false;
    QTest::newRow("zero real") << QByteArray("0.0") << false;
    QTest::newRow("empty string") << QByteArray("\"\"") << false;
    QTest::newRow("empty list") << QByteArray("[]") << false;
    QTest::newRow("empty map") << QByteArray("{}") << false;
    QTest::newRow("string 0") << QByteArray("\"0\"") << true;
    QTest::newRow("negative") << QByteArray("-1") << true;
    QTest::newRow("list") << QByteArray("[0]") << true;
}

void PyRulesTest::truthy()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, expected);
    QCOMPARE(py::truthy(Json::parse(json.toStdString())), expected);
}

void PyRulesTest::integer_rule_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("null") << QByteArray("null") << true << qint64(0);
    QTest::newRow("true") << QByteArray("true") << true << qint64(1);
    QTest::newRow("integer") << QByteArray("1500") << true << qint64(1500);
    QTest::newRow("negative stays") << QByteArray("-20") << true << qint64(-20);
    QTest::newRow("real cut") << QByteArray("12.9") << true << qint64(12);
    QTest::newRow("negative real cut") << QByteArray("-3.7") << true << qint64(-3);
    QTest::newRow("string") << QByteArray("\"300\"") << true << qint64(300);
    QTest::newRow("string blanks sign") << QByteArray("\" -42 \"") << true << qint64(-42);
    QTest::newRow("empty string") << QByteArray("\"\"") << true << qint64(0);
    QTest::newRow("string real") << QByteArray("\"1.5\"") << false << qint64(0);
    QTest::newRow("word") << QByteArray("\"abc\"") << false << qint64(0);
    QTest::newRow("list") << QByteArray("[1]") << false << qint64(0);
    QTest::newRow("huge real") << QByteArray("1e300") << false << qint64(0);
}

void PyRulesTest::integer_rule()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, readable);
    QFETCH(qint64, expected);
    const auto v = py::to_int(Json::parse(json.toStdString()));
    QCOMPARE(v.has_value(), readable);
    if (readable)
        QCOMPARE(qint64(*v), expected);
    QCOMPARE(qint64(py::int_or(Json::parse(json.toStdString()), 77)), readable ? expected : qint64(77));
}

void PyRulesTest::rounding_and_division()
{
    QCOMPARE(py::round_half_even(0.5), 0.0);
    QCOMPARE(py::round_half_even(1.5), 2.0);
    QCOMPARE(py::round_half_even(2.5), 2.0);
    QCOMPARE(py::round_half_even(-2.5), -2.0);
    QCOMPARE(py::round_half_even(2.6), 3.0);
    QCOMPARE(py::round_to_int(-0.4), qint64(0));
    QCOMPARE(py::floor_div(7, 2), qint64(3));
    QCOMPARE(py::floor_div(-7, 2), qint64(-4));
    QCOMPARE(py::floor_div(7, -2), qint64(-4));
    QCOMPARE(py::floor_mod(-1, 4), qint64(3));
    QCOMPARE(py::floor_mod(5, 4), qint64(1));
}

LUMORA_TEST_GUILESS_MAIN(PyRulesTest)
#include "tst_pyrules.moc"
