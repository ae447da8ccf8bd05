#pragma once
// Threads of their own for the media back ends' objects.
//
// The back end waits on its pipeline inside ordinary calls (a stop, a new
// source, a FIFO's or a hung share's open), so its objects live on helper
// threads and the window only posts calls to them. A helper object that is
// let go ends its thread itself once it is done; whatever it still waits for
// holds that thread only.
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <utility>

class QThread;

// Moves `object` (which has no parent) onto a new thread named `name` and
// starts it. The thread is deleted once it ends. At the program's end the
// threads still running get a short while, all together, to end, so that no
// back end is left half destroyed while the application goes; one stuck for
// good is left to the exit.
QThread *start_helper_thread(QObject *object, const QString &name);

// On the helper thread: deletes `object` later and ends its thread then.
void end_helper_thread(QObject *object);

// Runs `call(object)` on the object's thread, queued.
template <typename T, typename F> void post_to_helper(T *object, F &&call)
{
    QMetaObject::invokeMethod(
        object, [object, call = std::forward<F>(call)]() mutable { call(object); }, Qt::QueuedConnection);
}
