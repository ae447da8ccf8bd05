// Threads of their own for the media back ends' objects (see helper_thread.h).
#include "ui/player/helper_thread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSet>
#include <QThread>

namespace {

QMutex live_mutex;
QSet<QThread *> live_threads;
bool post_routine_added = false;

void wait_for_helper_threads()
{
    QSet<QThread *> threads;
    {
        QMutexLocker lock(&live_mutex);
        threads = live_threads;
    }
    const QDeadlineTimer deadline(3000);
    for (QThread *thread : std::as_const(threads))
        thread->wait(deadline);
}

} // namespace

QThread *start_helper_thread(QObject *object, const QString &name)
{
    // No parent: the thread ends itself once its object is gone, and is
    // deleted then; a window closing never waits for it.
    auto *thread = new QThread;
    thread->setObjectName(name);
    object->moveToThread(thread);
    {
        QMutexLocker lock(&live_mutex);
        live_threads.insert(thread);
        if (!post_routine_added) {
            post_routine_added = true;
            qAddPostRoutine(wait_for_helper_threads);
        }
    }
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread] {
            QMutexLocker lock(&live_mutex);
            live_threads.remove(thread);
        },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    return thread;
}

void end_helper_thread(QObject *object)
{
    object->deleteLater();
    object->thread()->quit();
}
