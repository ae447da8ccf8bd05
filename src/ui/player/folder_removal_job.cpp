#include "ui/player/folder_removal_job.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMetaObject>

#include <utility>

FolderRemovalJob::FolderRemovalJob(QObject *owner, const QString &folder, const FolderIdentity &offered,
                                   const FolderRemovalSeams &seams, Done done)
    : QObject(owner), done_(std::move(done))
{
    QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    busy_shown_ = true;
    FolderRemovalSeams own = seams;
    own.stopping = [this, asked = seams.stopping] { return stop_.load() || (asked && asked()); };
    thread_ = std::thread([this, folder, offered, own] {
        const FolderRemovalResult result = remove_folder_tree(folder, offered, own);
        // Queued to the job, which lives on the window's thread; dropped
        // should the job be deleted before the event loop delivers it.
        QMetaObject::invokeMethod(this, [this, result] { finish(result); }, Qt::QueuedConnection);
    });
}

FolderRemovalJob::~FolderRemovalJob()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    stop_showing_busy();
}

void FolderRemovalJob::finish(const FolderRemovalResult &result)
{
    if (thread_.joinable())
        thread_.join();  // it has posted its last word: the join is immediate
    stop_showing_busy();
    // Deleted only after `done`, which may open a message box: the job must
    // not go while its own call is still running.
    deleteLater();
    if (done_)
        std::exchange(done_, nullptr)(result);
}

void FolderRemovalJob::stop_showing_busy()
{
    if (std::exchange(busy_shown_, false))
        QGuiApplication::restoreOverrideCursor();
}
