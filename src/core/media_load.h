#pragma once
// One load of a media file, from the moment it is handed to the back end
// until it plays, fails for good, or is let go. Every decision of its start
// lives here: the container's verdict, what the back end reported, the
// starts tried again, the watchdog and the steps due later. The window feeds
// it events and does what each answer says; nothing else keeps the load's
// state. Its delayed steps are its own: they die with it, and once it is
// stopped or closed none of them acts.
//
// Widget-free and back-end-free: the back end's reports reach it in this
// file's own terms, so it can be driven step by step in a test, on a clock
// of the test's own.
#include "core/media_container.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Why a file cannot be played, as the notice says it.
enum class LoadReason {
    None,        // no reason known
    Damaged,     // its data cannot be read as media
    Unreadable,  // reading the file failed
    Access,      // the system refuses to let it be read
    Format,      // the back end lacks a demuxer or decoder for it
};

// What the back end says of the media, in the load's terms.
enum class BackEndState {
    Idle,     // no media, or not known yet
    Loading,  // finding its streams
    Loaded,   // loaded, buffering or buffered
    Stalled,  // loaded, then starved of data
    Ended,    // played to its end
    Invalid,  // failed
};

// A failure the back end reported, sorted by what it says of the file.
enum class BackEndFailure {
    Other,         // a stream error that says nothing of the file (busy machine)
    Damaged,       // the data could not be decoded or read as media
    CodecMissing,  // no demuxer or decoder for what the file holds
    Access,        // permission denied
    Unreadable,    // the file could not be read
};

// Whether the back end's words (in English or in the language its messages
// were translated to) say that a codec or format is missing, or that the
// file's data could not be decoded. Its kind of error alone does not tell:
// Qt's GStreamer back end reports both as a resource error.
bool back_end_text_says_codec_missing(const QString &text);
bool back_end_text_says_data_damaged(const QString &text);

class MediaLoad : public QObject {
    Q_OBJECT
public:
    // The answer to an event: what the window does now.
    enum class Step {
        Nothing,
        Start,          // start the file if it has loaded (as it was opened: playing or paused)
        Nudge,          // a retried start that loaded but did not start: start it now
        HoldForRetry,   // a start is tried again later: let go of the failed one now
        Retry,          // hand the file to the back end again, keeping the start it aimed for
        Reload,         // the load stuck: let go of it and load the file afresh
        Unplayable,     // the file cannot be played, for `reason`
        Explain,        // the ended load's reason changed: say it again
        PlayedThrough,  // the back end gave up on the last frames: the file ended
        MoveOn,         // an unplayable file reached by moving on is passed over
    };
    struct Outcome {
        Step step = Step::Nothing;
        LoadReason reason = LoadReason::None;
        // For HoldForRetry: whether the file had loaded (a give-up in its
        // middle picks up where it stood) or failed at its first start.
        bool had_loaded = false;
    };
    // The delays of the load's steps (ms). Tests shorten nothing: the table
    // of worst cases is of these.
    struct Timings {
        int watchdog = 10000;
        int first_retry = 300;
        int retry_step = 200;  // the n-th retry of a loaded start waits n steps
        int max_retries = 3;
        std::vector<int> start_checks{0, 350};
        std::vector<int> retry_checks{400, 1200, 2500};
    };
    using Clock = std::function<qint64()>;

    // `clock` gives the time in ms (a monotonic clock when empty); a test
    // gives its own and calls wake() after moving it on.
    explicit MediaLoad(QObject *parent = nullptr, Clock clock = Clock());
    ~MediaLoad() override;
    MediaLoad(const MediaLoad &) = delete;
    MediaLoad &operator=(const MediaLoad &) = delete;

    Timings timings;

    // The number that names this load everywhere, never 0 and never given
    // to another load of this process: every call made for the load on
    // another thread carries it, and whatever comes back under another
    // number is for a load let go.
    quint64 number() const { return _number; }

    // The container's check this load waits for (0: none). Only its verdict counts.
    void expect_check(quint64 check);
    quint64 expected_check() const { return _check; }
    // The check this load waits for has answered (whatever it found): the
    // file answers reads.
    bool check_answered() const { return _check_answered; }
    // The load begins: the file is with the back end in `state` (a load
    // started early may have loaded already). `autoplay`: opened to play;
    // `moved_on`: reached by moving on through a folder.
    Outcome begin(bool autoplay, bool moved_on, BackEndState state);
    // The load ends as unplayable now: the file could not be opened, or
    // the window was told so (`reason`, when known, says why).
    Outcome give_up(LoadReason reason = LoadReason::None);

    // ---- events ----
    // The container's check answered; a check this load does not wait for is ignored.
    Outcome verdict(quint64 check, const ContainerReading &reading);
    // The back end's media state changed. For an Invalid report:
    // `near_end` says playback stood at the file's end; `still_a_file`
    // that the path still names a regular file.
    Outcome status(BackEndState state, bool near_end = false, bool still_a_file = true);
    Outcome error(BackEndFailure failure);
    // The load made progress (duration, metadata, buffering): the watch starts over.
    void progress();
    // The watchdog's expiry, as its timer gives it: a load still loading is
    // made afresh once, then ends as unplayable.
    Outcome expire();
    // The retry due, made now (as when it comes due).
    Outcome retry();
    // The user asks it to play (Play pressed while it loads).
    void want_play() { _autoplay = true; }
    // Stop: no step due acts any more, nothing starts by itself.
    void stop();
    // The program closes for good: nothing of this load acts again.
    void close();
    // Moves the load's clock on: every step now due is taken, in order, and
    // told through `stepped`.
    void wake();

    // ---- what the load knows ----
    bool autoplay() const { return _autoplay; }
    bool moved_on() const { return _moved_on; }
    bool reached_media() const { return _reached; }
    bool unplayable() const { return _unplayable; }
    bool closed() const { return _closed; }
    bool first_start_retried() const { return _first_retried; }
    int start_retries() const { return _retries; }
    int watchdog_expiries() const { return _expiries; }
    bool watching() const { return _watch_due >= 0; }
    BackEndState back_end_state() const { return _state; }
    const ContainerReading &reading() const { return _reading; }
    LoadReason reason() const;
    // True once: the load's failure is printed a single time.
    bool take_log_turn();
    // When the next step is due on the load's clock (-1: none).
    qint64 next_due() const;

signals:
    // A step that came due on its own (a timer), not as the answer to an event.
    void stepped(const MediaLoad::Outcome &outcome);

private:
    enum class Alarm { Start, Nudge, Retry, MoveOn };
    struct Due {
        qint64 at;
        Alarm alarm;
    };
    qint64 now() const;
    void schedule(int delay, Alarm alarm);
    void arm_timer();
    void clear_steps();
    void watch();
    Outcome take(Alarm alarm);
    Outcome end_unplayable();
    Outcome on_invalid(bool near_end, bool still_a_file);
    bool may_retry_first_start(bool still_a_file) const;

    Clock _clock;
    const quint64 _number;
    class QTimer *_timer = nullptr;
    std::vector<Due> _due;
    qint64 _watch_due = -1;
    quint64 _check = 0;
    bool _check_answered = false;
    ContainerReading _reading;
    BackEndState _state = BackEndState::Idle;
    BackEndFailure _failure = BackEndFailure::Other;
    bool _failed = false;        // the back end reported a failure
    bool _codec_missing = false; // one of its failures said a codec is missing
    bool _data_damaged = false;  // one of its failures said the data cannot be decoded
    LoadReason _refused = LoadReason::None;
    bool _begun = false;
    bool _autoplay = false;
    bool _moved_on = false;
    bool _reached = false;
    bool _unplayable = false;
    bool _first_retried = false;
    bool _closed = false;
    bool _logged = false;
    int _retries = 0;
    int _expiries = 0;
};
Q_DECLARE_METATYPE(MediaLoad::Outcome)
