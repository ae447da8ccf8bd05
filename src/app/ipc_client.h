#pragma once
// A start's end of the single-instance channel: reaching this user's copy and
// writing it a message. Platform layer of app/ipc.cpp.
//
// A start uses it before any application object exists: the hand-over is
// made before the window system or the media back end is brought up, so that
// it is over quickly. On Unix it is therefore a plain socket: Qt's local
// socket, whenever a connection has to wait (a copy whose backlog is full),
// makes a socket notifier and a timer, which need an event dispatcher, and
// warns twice on every attempt without one.
#include <QByteArray>
#include <QString>

#include <memory>

enum class Reach {
    Own,     // connected to a copy running as this user
    Busy,    // this user's socket, whose owner has no room for a connection now
    Nobody,  // nothing listens, or what is there is not this user's
};

// One connection from a start to a copy; hung up when it goes.
class CopyConnection {
public:
    CopyConnection();
    ~CopyConnection();
    CopyConnection(const CopyConnection &) = delete;
    CopyConnection &operator=(const CopyConnection &) = delete;

    // Connects at the full name `full_name` (app/channel_place.h) within
    // `timeout_ms`. Only a socket of this user's is connected to, and a peer
    // that does not run as this user is let go before a byte is sent.
    Reach reach(const QString &full_name, int timeout_ms);
    // Writes every byte within `timeout_ms`, then hangs up: true when all of
    // them were handed to the copy's socket (it reads them once it takes the
    // connection, even after this end has gone).
    bool send_and_hang_up(const QByteArray &bytes, int timeout_ms);
    void hang_up();

private:
    struct State;
    std::unique_ptr<State> _state;
};
