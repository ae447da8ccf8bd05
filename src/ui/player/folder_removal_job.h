#pragma once
// A folder removal on a thread of its own: a tree of a million entries or
// one on a slow share takes as long as it takes, while the window keeps
// answering. The pointer shows that the program is busy until it ends; the
// outcome comes back on the window's thread.
#include "core/folder_removal.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class FolderRemovalJob : public QObject {
public:
    using Done = std::function<void(const FolderRemovalResult &)>;

    // Starts removing `folder` (remove_folder_tree) at once. `done` runs on
    // the thread of `owner` once it has ended, and the job then deletes
    // itself. A job deleted first (its owner is closing) stops the removal
    // between two entries and waits for that, never calling `done`.
    FolderRemovalJob(QObject *owner, const QString &folder, const FolderIdentity &offered,
                     const FolderRemovalSeams &seams, Done done);
    ~FolderRemovalJob() override;

    FolderRemovalJob(const FolderRemovalJob &) = delete;
    FolderRemovalJob &operator=(const FolderRemovalJob &) = delete;

private:
    void finish(const FolderRemovalResult &result);
    void stop_showing_busy();

    Done done_;
    std::atomic<bool> stop_{false};
    bool busy_shown_ = false;
    std::thread thread_;
};
