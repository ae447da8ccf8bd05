// Makes a test run's world as a test program does, slowed in the step
// between making the world's lock file and locking it, for tst_test_worlds:
// it makes a file when it is in that step and goes on once another file
// appears. Prints the world's path.
// Usage: test_world_helper BASE PREFIX IN_STEP_FILE GO_ON_FILE
#include "common/test_env.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 5)
        return 2;
    const QString base = QFile::decodeName(argv[1]);
    const QString prefix = QFile::decodeName(argv[2]);
    const QString in_step = QFile::decodeName(argv[3]);
    const QString go_on = QFile::decodeName(argv[4]);
    lumora_test::make_private_world(base, prefix + QStringLiteral("XXXXXX"), [&] {
        QFile marker(in_step);
        if (!marker.open(QIODevice::WriteOnly))
            std::exit(3);
        marker.close();
        // A minute at most: the test that waits for this step ends sooner.
        for (int i = 0; i < 6000 && !QFileInfo::exists(go_on); ++i)
            QThread::msleep(10);
    });
    std::printf("%s\n", qPrintable(lumora_test::private_world()->path()));
    return 0;
}
