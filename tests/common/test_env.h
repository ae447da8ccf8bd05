#pragma once
// Shared by every test: a private LOCALAPPDATA (CTest sets one per test; a test
// started by hand gets a fresh temporary one), so no test reads or writes the
// user's real settings.
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace lumora_test {

inline void ensure_private_appdata()
{
    if (qEnvironmentVariableIsEmpty("LOCALAPPDATA")) {
        static QTemporaryDir dir;
        qputenv("LOCALAPPDATA", QDir(dir.path()).filePath("appdata").toUtf8());
        QDir().mkpath(qEnvironmentVariable("LOCALAPPDATA"));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Folder of the clips made by scripts/make-test-media.sh.
inline QString media_dir() { return QStringLiteral(LUMORA_TEST_MEDIA_DIR); }

} // namespace lumora_test

// QTEST_MAIN with the private folders set up before the application exists.
#define LUMORA_TEST_MAIN(TestClass)                                  \
    int main(int argc, char **argv)                                  \
    {                                                                \
        lumora_test::ensure_private_appdata();                       \
        QApplication app(argc, argv);                                \
        app.setAttribute(Qt::AA_Use96Dpi, true);                     \
        TestClass tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }
#define LUMORA_TEST_GUILESS_MAIN(TestClass)                          \
    int main(int argc, char **argv)                                  \
    {                                                                \
        lumora_test::ensure_private_appdata();                       \
        QCoreApplication app(argc, argv);                            \
        TestClass tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return QTest::qExec(&tc, argc, argv);                        \
    }
