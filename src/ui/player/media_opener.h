#pragma once
// Opens media files off the window's thread.
//
// Opening a file can wait on its bytes: a network or FUSE share that stops
// answering holds an open of a file whose page another reader waits for.
// So each open runs on a short-lived thread of its own and its result comes
// back queued to the thread this object lives on. Only the latest open
// counts: a result of an earlier one is closed and dropped. An open that
// never returns holds its thread only; at most kMaxOpensUnderWay of them
// can be under way at once, and an open asked for beyond that is refused
// at once as unreadable.
#include "core/regular_file.h"

#include <QObject>
#include <QString>

#include <memory>

class MediaOpener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxOpensUnderWay = 4;

    explicit MediaOpener(QObject *parent = nullptr);
    ~MediaOpener() override;

    // Starts opening `path` for the load numbered `load`; `opened`
    // follows with that number. Gives up the open before (its result is
    // closed when it comes), unless it is of the same path and still under
    // way: that open then answers for `load`.
    void open(const QString &path, quint64 load);
    // Gives up the open under way, if any.
    void cancel()
    {
        ++_last;
        _load = 0;
        _pending_path.clear();
    }
    // The path of the open under way, empty when none is.
    QString pending_path() const { return _pending_path; }

signals:
    // A file opened for the load numbered `load` (its descriptor is the
    // receiver's to adopt or close), or refused with its reason.
    void opened(quint64 load, const QString &path, const OpenedMediaFile &file);

private:
    struct Link;
    void deliver(quint64 number, const QString &path, OpenedMediaFile file);
    std::shared_ptr<Link> _link;
    quint64 _last = 0;  // the open that counts
    quint64 _load = 0;  // the load it is for
    QString _pending_path;
};
Q_DECLARE_METATYPE(OpenedMediaFile)
