#pragma once
// Opens media files off the window's thread.
//
// Opening a file can wait on its bytes: a network or FUSE share that stops
// answering holds an open of a file whose page another reader waits for.
// So each open runs on a short-lived thread of its own and its result comes
// back queued to the thread this object lives on. Only the latest open
// counts: a result of an earlier one is closed and dropped.
//
// An open that never returns holds its thread only. Such threads are
// bounded for each file system (kMaxOpensPerShare: a share that stops
// answering holds no more than that) and in all (kMaxOpensUnderWay). An
// open that finds no free place waits for one, without a thread, and says
// so (`waiting`); it starts once an earlier open ends. A file on another
// file system opens as before. The file system is the one the path leads
// to: a path through a link onto a share waits for a place of the share.
#include "core/regular_file.h"

#include <QObject>
#include <QString>

#include <memory>

class MediaOpener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxOpensPerShare = 4;
    static constexpr int kMaxOpensUnderWay = 16;

    explicit MediaOpener(QObject *parent = nullptr);
    ~MediaOpener() override;

    // Starts opening `path` for the load numbered `load`; `opened`
    // follows with that number. Gives up the open before (its result is
    // closed when it comes), unless it is of the same path and still under
    // way: that open then answers for `load`.
    void open(const QString &path, quint64 load);
    // Gives up the open under way, if any.
    void cancel();
    // The path of the open under way (or waiting for its turn), empty when none is.
    QString pending_path() const { return _pending_path; }
    // How many opens hold their threads now (all openers).
    static int opens_under_way();
    // Starts the open waiting for its turn, if a place is free now.
    void start_waiting();

    // What an open's thread shares with its opener.
    struct Link;

signals:
    // A file opened for the load numbered `load` (its descriptor is the
    // receiver's to adopt or close), or refused with its reason.
    void opened(quint64 load, const QString &path, const OpenedMediaFile &file);
    // The open for `load` waits for earlier opens on the same file system
    // that have not answered: it starts once one of them ends.
    void waiting(quint64 load, const QString &path);

private:
    struct Request {
        quint64 number = 0;
        QString path;   // as asked for
        QString where;  // absolute
        QString share;  // the mount it is placed on
        QString leads;  // `where` with the links followed so far
        int moves = 0;  // to other mounts, as its links led
    };
    // An open moves to another mount at most this often; then it opens where it is.
    static constexpr int kMaxMoves = 8;
    bool start(const Request &request);
    // The open's links led onto another mount: it waits for a place there.
    void moved(const Request &request);
    void deliver(quint64 number, const QString &path, OpenedMediaFile file);
    std::shared_ptr<Link> _link;
    quint64 _last = 0;  // the open that counts
    quint64 _load = 0;  // the load it is for
    QString _pending_path;
    Request _waiting;  // number 0: none
};
Q_DECLARE_METATYPE(OpenedMediaFile)
