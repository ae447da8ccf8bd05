#pragma once
// Shared by every test: a private world of folders (HOME, LOCALAPPDATA,
// TMPDIR and XDG_RUNTIME_DIR, all in one folder named in
// LUMORA_TEST_PRIVATE_ROOT), made fresh for each run of a test program, so a
// test that deletes under the home folder or writes settings never reaches
// the user's real ones, and two runs of one test at once (two suites from one
// build folder) never share, or wipe, each other's. CTest names in
// LUMORA_TEST_HOME_BASE the folder the runs of a test make theirs in; a test
// started any other way (by hand, from a shell) makes its world in the
// temporary folder. A run's world goes when it passes, and stays for a look
// when it fails, until a later run of the same test finds it let go. A
// process that a test starts from its own executable inherits its parent's
// world and keeps it. XDG_CONFIG_HOME follows HOME. Called before the
// application object exists, so QDir::homePath and QStandardPaths follow it
// from the start.
#include "core/jack_guard.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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

inline constexpr const char kHomeBase[] = "LUMORA_TEST_HOME_BASE";
// Held locked by the run whose world holds it, for as long as it runs.
inline constexpr const char kAliveName[] = "alive";

inline std::unique_ptr<QTemporaryDir> &private_world()
{
    static std::unique_ptr<QTemporaryDir> world;
    return world;
}

#ifdef Q_OS_UNIX
// Whether the run that made `folder` has ended: its lock can be had. A folder
// without one is a run's that is still being made, or nothing of ours.
inline bool run_has_ended(const QString &folder)
{
    const QByteArray alive = QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(kAliveName)));
    const int fd = ::open(alive.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ended = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return ended;
}
#endif

// Takes away the worlds earlier runs in `base` left (they failed, or were
// killed); a live run's stays.
inline void remove_ended_runs(const QString &base)
{
#ifdef Q_OS_UNIX
    const QDir dir(base);
    for (const QString &name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden)) {
        const QString folder = dir.filePath(name);
        if (run_has_ended(folder))
            QDir(folder).removeRecursively();
    }
#else
    Q_UNUSED(base);
#endif
}

// A fresh world of this run's own, in `base`, under a name made from
// `pattern`.
inline void make_private_world(const QString &base, const QString &pattern)
{
    auto &world = private_world();
    world = std::make_unique<QTemporaryDir>(QDir(base).filePath(pattern));
    if (!world->isValid())
        qFatal("no private folder for the test: %s", qPrintable(world->errorString()));
#ifdef Q_OS_UNIX
    // Held until the process ends, whatever way it ends.
    const QByteArray alive = QFile::encodeName(QDir(world->path()).filePath(QString::fromLatin1(kAliveName)));
    const int fd = ::open(alive.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        qFatal("cannot mark %s as in use", qPrintable(world->path()));
#endif
    const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const struct {
        const char *variable;
        const char *folder;
    } places[] = {{"HOME", "home"}, {"LOCALAPPDATA", "appdata"}, {"TMPDIR", "tmp"}, {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto &place : places) {
        const QString folder = QDir(world->path()).filePath(QString::fromLatin1(place.folder));
        if (!QDir().exists(folder) && !QDir().mkdir(folder, owner_only))
            qFatal("cannot make %s", qPrintable(folder));
        qputenv(place.variable, QFile::encodeName(folder));
    }
    qputenv(kPrivateRoot, QFile::encodeName(world->path()));
}

// The end of a run that made its own world: a passed run's goes, a failed
// one's stays to be looked at.
inline int finish_private_world(int failures)
{
    auto &world = private_world();
    if (world && failures != 0) {
        world->setAutoRemove(false);
        std::fprintf(stderr, "the test's private folder is kept: %s\n", qPrintable(world->path()));
    }
    return failures;
}

inline void ensure_private_appdata()
{
    if (!in_private_world()) {
        const QString base = qEnvironmentVariable(kHomeBase);
        if (base.isEmpty()) {
            make_private_world(QDir::tempPath(), QStringLiteral("lumora-test-XXXXXX"));
        } else {
            if (!QDir().mkpath(base))
                qFatal("cannot make %s", qPrintable(base));
            remove_ended_runs(base);
            // Short: the sockets of a test live in it, and their names
            // have a small bound.
            make_private_world(base, QStringLiteral("XXXXXX"));
        }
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
        return lumora_test::finish_private_world(QTest::qExec(&tc, argc, argv)); \
    }
#define LUMORA_TEST_GUILESS_MAIN(TestClass)                          \
    int main(int argc, char **argv)                                  \
    {                                                                \
        lumora_test::ensure_private_appdata();                       \
        QCoreApplication app(argc, argv);                            \
        TestClass tc;                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                   \
        return lumora_test::finish_private_world(QTest::qExec(&tc, argc, argv)); \
    }
