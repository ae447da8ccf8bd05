// Why a media path is refused, in the words the error output gives: nothing
// there, no regular file, or a file this user may not read; and which names
// cannot be decoded at all.
#include "common/test_env.h"
#include "core/regular_file.h"

#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Opens `path` as the window does and reports the refusal, in a child
// process (as a user without rights to root's files when run as root), and
// returns what it said on its error output; "opened" when it was not refused.
QByteArray refusal_words(const QString &path, bool as_other_user)
{
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        if (as_other_user && ::geteuid() == 0) {
            const gid_t nobody_group = 65534;
            if (::setgroups(1, &nobody_group) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(3);
        }
        MediaFileHandle handle;
        if (handle.open(path))
            ::_exit(2);
        report_not_media(path);
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray said;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, n);
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
        return "opened";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return "could not change user";
    return said;
}
#endif

} // namespace

class RegularFileTest : public QObject {
    Q_OBJECT

private slots:
    void refusal_is_said_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("missing") << QStringLiteral("missing") << QByteArray("does not exist");
        QTest::newRow("folder") << QStringLiteral("folder") << QByteArray("is not a regular file");
        QTest::newRow("fifo") << QStringLiteral("fifo") << QByteArray("is not a regular file");
        QTest::newRow("dangling link") << QStringLiteral("dangling link") << QByteArray("is not a regular file");
        QTest::newRow("unreadable") << QStringLiteral("unreadable") << QByteArray("cannot be read (");
        QTest::newRow("link to unreadable") << QStringLiteral("link to unreadable") << QByteArray("cannot be read (");
        // Longer than the system takes: the whole path, or one of its parts.
        QTest::newRow("path too long") << QStringLiteral("path too long") << QByteArray("has too long a name");
        QTest::newRow("part too long") << QStringLiteral("part too long") << QByteArray("has too long a name");
    }
    void refusal_is_said()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, kind);
        QFETCH(QByteArray, said);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Another user must be able to reach the file to be refused by it alone.
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup
                                              | QFile::ExeOther);
        const QString path = dir.filePath(QStringLiteral("clip.mp4"));
        const QString unreadable = dir.filePath(QStringLiteral("private.mp4"));
        {
            QFile file(unreadable);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not much");
        }
        QVERIFY(QFile::setPermissions(unreadable, QFile::WriteOwner));
        if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "dangling link")
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone.mp4")), path));
        else if (kind == "link to unreadable")
            QVERIFY(QFile::link(unreadable, path));
        QString named = kind == "unreadable" ? unreadable : path;
        if (kind == "path too long") {
            // Each part of a fair length, the whole past 4096 bytes.
            named = dir.path();
            while (named.size() < 4200)
                named += QLatin1Char('/') + QString(100, QLatin1Char('d'));
            named += QStringLiteral("/clip.mp4");
        } else if (kind == "part too long") {
            named = dir.filePath(QString(300, QLatin1Char('x')) + QStringLiteral(".mp4"));
        }
        const QByteArray words = refusal_words(named, kind.contains(QLatin1String("unreadable")));
        QVERIFY2(words.startsWith("lumora: " + QFile::encodeName(named) + ' '), words.constData());
        QVERIFY2(words.contains(said), words.constData());
        QVERIFY2(words.endsWith("; it is not opened\n"), words.constData());
#else
        QSKIP("FIFOs, links and modes are Unix things here");
#endif
    }

    // The paths of missing playlist and recent entries are said the same
    // way: what a terminal acts on (ESC, BEL, a C1 CSI) and a line break
    // show as the replacement character, in one line.
    void refusal_of_a_control_name_is_one_safe_line_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("fifo") << QStringLiteral("fifo");
    }
    void refusal_of_a_control_name_is_one_safe_line()
    {
#ifdef Q_OS_UNIX
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString name = QString::fromUtf8("a\x1b]0;TITLE\x07" "b\x1b[2J\n\xc2\x9b" "1m.mp4");
        const QString path = dir.filePath(name);
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        const QByteArray words = refusal_words(path, false);
        const QByteArray fffd("\xef\xbf\xbd");
        const QByteArray shown = "a" + fffd + "]0;TITLE" + fffd + "b" + fffd + "[2J" + fffd + fffd + "1m.mp4";
        QVERIFY2(words.startsWith("lumora: " + QFile::encodeName(dir.path()) + '/' + shown + ' '), words.constData());
        QVERIFY2(words.endsWith("; it is not opened\n") && words.count('\n') == 1, words.constData());
#else
        QSKIP("FIFOs are Unix things here");
#endif
    }

    void name_decodes_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("plain") << QByteArray("/videos/clip.mp4") << true;
        QTest::newRow("text beyond ASCII") << QByteArray("/videos/\xd0\xba\xd0\xbb\xd0\xb8\xd0\xbf.mp4") << true;
        QTest::newRow("a lone byte") << QByteArray("/videos/clip-\xff.mp4") << false;
        QTest::newRow("a cut sequence") << QByteArray("/videos/\xd0.mp4") << false;
        QTest::newRow("an overlong slash") << QByteArray("/videos/\xc0\xaf.mp4") << false;
    }
    void name_decodes()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, decodes);
        QCOMPARE(::name_decodes(name), decodes);
    }
};

LUMORA_TEST_GUILESS_MAIN(RegularFileTest)
#include "tst_regular_file.moc"
