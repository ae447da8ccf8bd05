#pragma once
// Shared by every test: a private world of folders. CTest gives each test
// its own HOME, LOCALAPPDATA, TMPDIR and XDG_RUNTIME_DIR and names their
// common folder in LUMORA_TEST_PRIVATE_ROOT; a test started any other way
// (by hand, from a shell) makes such a world here, in a fresh temporary
// folder, so a test that deletes under the home folder or writes settings
// never reaches the user's real ones. XDG_CONFIG_HOME follows HOME. A process that a test starts from its
// own executable inherits its parent's world and keeps it. Called before the
// application object exists, so QDir::homePath and QStandardPaths follow it
// from the start.
#include "core/jack_guard.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace lumora_test {

inline constexpr const char kPrivateRoot[] = "LUMORA_TEST_PRIVATE_ROOT";

// Already in a private world: its folder exists and HOME lies inside it.
inline bool in_private_world()
{
    const QString root = QDir::cleanPath(qEnvironmentVariable(kPrivateRoot));
    const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    return !root.isEmpty() && root != QLatin1String("/") && QDir(root).exists()
           && home.startsWith(root + QLatin1Char('/'));
}

inline void ensure_private_appdata()
{
    if (!in_private_world()) {
        static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/lumora-test-XXXXXX"));
        if (!root.isValid())
            qFatal("no private folder for the test: %s", qPrintable(root.errorString()));
        const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        const struct {
            const char *variable;
            const char *folder;
        } places[] = {{"HOME", "home"}, {"LOCALAPPDATA", "appdata"}, {"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto &place : places) {
            const QString folder = QDir(root.path()).filePath(QString::fromLatin1(place.folder));
            if (!QDir().exists(folder) && !QDir().mkdir(folder, owner_only))
                qFatal("cannot make %s", qPrintable(folder));
            qputenv(place.variable, QFile::encodeName(folder));
        }
        qputenv(kPrivateRoot, QFile::encodeName(root.path()));
    }
    // The desktop's configuration (mimeapps.list, which the file
    // associations write) is looked for under XDG_CONFIG_HOME before the
    // home folder: one set for the user's session would lead there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral(".config"))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A sound client of a test (the media back end's among them) never
    // starts a sound server of its own, which would outlive the test.
    if (qEnvironmentVariableIsEmpty("PULSE_CLIENTCONFIG")) {
        const QString conf = QDir(qEnvironmentVariable(kPrivateRoot)).filePath(QStringLiteral("pulse-client.conf"));
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly) || file.write("autospawn = no\n") <= 0)
            qFatal("cannot write %s", qPrintable(conf));
        qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(conf));
    }
}

// Folder of the clips made by scripts/make-test-media.sh.
inline QString media_dir() { return QStringLiteral(LUMORA_TEST_MEDIA_DIR); }

} // namespace lumora_test

// QTEST_MAIN with the private folders set up before the application exists,
// and JACK, whose store is shared, out of reach of any audio output a test
// makes.
#define LUMORA_TEST_MAIN(TestClass)                                  \
    int main(int argc, char **argv)                                  \
    {                                                                \
        lumora_test::ensure_private_appdata();                       \
        jack_guard::keep_jack_out();                                 \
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
