#pragma once
// Shared by every test: a private world of folders (HOME, LOCALAPPDATA,
// TMPDIR and XDG_RUNTIME_DIR, all in one folder named in
// LUMORA_TEST_PRIVATE_ROOT), made fresh for each run of a test program, so a
// test that deletes under the home folder or writes settings never reaches
// the user's real ones, and two runs of one test at once (two suites from one
// build folder) never share, or wipe, each other's. The world lies in the
// temporary folder, named after the test program, wherever the build folder
// is: the local sockets of a test and of the players it starts live in it,
// and a socket's whole path must fit in about a hundred bytes. A run's world
// goes when it passes, and stays for a look when it fails, until a later run
// of the same test finds it let go. A process that a test starts from its
// own executable inherits its parent's world and keeps it. XDG_CONFIG_HOME
// follows HOME. Called before the application object exists, so
// QDir::homePath and QStandardPaths follow it from the start.
#include "core/jack_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <functional>
#include <memory>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Held locked by the run whose world holds it, for as long as it runs.
inline constexpr const char kAliveName[] = "alive";

inline std::unique_ptr<QTemporaryDir> &private_world()
{
    static std::unique_ptr<QTemporaryDir> world;
    return world;
}

#ifdef Q_OS_UNIX
// Whether `folder` is a world of this user's whose run has ended: its lock
// can be had. The temporary folder is shared, so only a folder (not a link)
// of this user's alone counts; one without a lock is a run's that is still
// being made, or nothing of ours.
inline bool run_has_ended(const QString &folder)
{
    const int dir = ::open(QFile::encodeName(folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (dir < 0)
        return false;
    struct stat st {};
    bool ended = ::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700;
    if (ended) {
        const int alive = ::openat(dir, kAliveName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        ended = alive >= 0 && ::fstat(alive, &st) == 0 && S_ISREG(st.st_mode) && ::flock(alive, LOCK_EX | LOCK_NB) == 0;
        if (alive >= 0)
            ::close(alive);
    }
    ::close(dir);
    return ended;
}
#endif

// Takes away the worlds that earlier runs of this test left in `base` (they
// failed, or were killed); a live run's stays, and so does anything else.
inline void remove_ended_runs(const QString &base, const QString &prefix)
{
#ifdef Q_OS_UNIX
    const QDir dir(base);
    const QStringList names = dir.entryList({prefix + QLatin1Char('*')},
                                            QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks | QDir::Hidden);
    for (const QString &name : names) {
        // The prefix and six letters or digits: not another test's, whose
        // name only begins with this one's.
        const QString rest = name.mid(prefix.size());
        bool made_here = rest.size() == 6;
        for (const QChar c : rest)
            made_here = made_here && c.isLetterOrNumber() && c.unicode() < 128;
        if (made_here && run_has_ended(dir.filePath(name)))
            QDir(dir.filePath(name)).removeRecursively();
    }
#else
    Q_UNUSED(base);
    Q_UNUSED(prefix);
#endif
}

// The name of the running test program, for its worlds' names.
inline QString test_program_name()
{
#ifdef Q_OS_LINUX
    const QString name = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
    if (!name.isEmpty())
        return name.left(32);
#endif
    return QStringLiteral("test");
}

// A fresh world of this run's own, in `base`, under a name made from
// `pattern`. `before_lock`, when given, runs once the world's lock file
// exists and before it is locked (a test of the harness slows that step).
inline void make_private_world(const QString &base, const QString &pattern,
                               const std::function<void()> &before_lock = {})
{
    auto &world = private_world();
    world = std::make_unique<QTemporaryDir>(QDir(base).filePath(pattern));
    if (!world->isValid())
        qFatal("no private folder for the test: %s", qPrintable(world->errorString()));
#ifdef Q_OS_UNIX
    // Held until the process ends, whatever way it ends. The lock is taken
    // on a file of another name, which then takes the name `alive` in one
    // step: a run looking for ended worlds never finds an `alive` not yet
    // locked, so it never takes a world being made for one whose run ended.
    const QDir folder(world->path());
    const QByteArray making = QFile::encodeName(folder.filePath(QStringLiteral(".alive-being-made")));
    const QByteArray alive = QFile::encodeName(folder.filePath(QString::fromLatin1(kAliveName)));
    const int fd = ::open(making.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 && before_lock)
        before_lock();
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(making.constData(), alive.constData()) != 0)
        qFatal("cannot mark %s as in use", qPrintable(world->path()));
#else
    Q_UNUSED(before_lock);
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
        const QString base = QDir::tempPath();
        const QString prefix = QStringLiteral("lumora-%1-").arg(test_program_name());
        remove_ended_runs(base, prefix);
        make_private_world(base, prefix + QStringLiteral("XXXXXX"));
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
