// Whether the sound server answers, and Qt's device list made only where it
// does (see sound_server.h). Elsewhere than on Unix neither Qt's device list
// nor the back end waits on a sound server: the server counts as none there.
#include "core/sound_server.h"

#include "core/gst_registry.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif

namespace sound_server {

namespace {

using Clock = std::chrono::steady_clock;

#ifdef Q_OS_UNIX
// libpulse's context states and the one flag used (pulse/def.h).
constexpr int kContextReady = 4;
constexpr int kContextFailed = 5;
constexpr int kContextTerminated = 6;
constexpr int kNoAutospawn = 0x0001;
constexpr int kOperationRunning = 0;

// The part of libpulse a probe needs, from the library Qt's device list
// loads anyway.
struct Pulse {
    using MainloopNew = void *(*)();
    using MainloopGetApi = void *(*)(void *);
    using MainloopPrepare = int (*)(void *, int);
    using MainloopPoll = int (*)(void *);
    using MainloopDispatch = int (*)(void *);
    using MainloopFree = void (*)(void *);
    using ContextNew = void *(*)(void *, const char *);
    using ContextConnect = int (*)(void *, const char *, int, const void *);
    using ContextGetState = int (*)(const void *);
    using ContextDisconnect = void (*)(void *);
    using ContextUnref = void (*)(void *);
    using ServerInfoDone = void (*)(void *, const void *, void *);
    using ContextGetServerInfo = void *(*)(void *, ServerInfoDone, void *);
    using OperationGetState = int (*)(const void *);
    using OperationUnref = void (*)(void *);

    MainloopNew mainloop_new = nullptr;
    MainloopGetApi mainloop_get_api = nullptr;
    MainloopPrepare mainloop_prepare = nullptr;
    MainloopPoll mainloop_poll = nullptr;
    MainloopDispatch mainloop_dispatch = nullptr;
    MainloopFree mainloop_free = nullptr;
    ContextNew context_new = nullptr;
    ContextConnect context_connect = nullptr;
    ContextGetState context_get_state = nullptr;
    ContextDisconnect context_disconnect = nullptr;
    ContextUnref context_unref = nullptr;
    ContextGetServerInfo context_get_server_info = nullptr;
    OperationGetState operation_get_state = nullptr;
    OperationUnref operation_unref = nullptr;

    bool load()
    {
        void *pulse = ::dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!pulse)
            return false;
        const auto symbol = [pulse](auto &to, const char *name) {
            to = reinterpret_cast<std::remove_reference_t<decltype(to)>>(::dlsym(pulse, name));
            return to != nullptr;
        };
        return symbol(mainloop_new, "pa_mainloop_new") && symbol(mainloop_get_api, "pa_mainloop_get_api")
               && symbol(mainloop_prepare, "pa_mainloop_prepare") && symbol(mainloop_poll, "pa_mainloop_poll")
               && symbol(mainloop_dispatch, "pa_mainloop_dispatch") && symbol(mainloop_free, "pa_mainloop_free")
               && symbol(context_new, "pa_context_new") && symbol(context_connect, "pa_context_connect")
               && symbol(context_get_state, "pa_context_get_state")
               && symbol(context_disconnect, "pa_context_disconnect") && symbol(context_unref, "pa_context_unref")
               && symbol(context_get_server_info, "pa_context_get_server_info")
               && symbol(operation_get_state, "pa_operation_get_state")
               && symbol(operation_unref, "pa_operation_unref");
    }
};

// Runs the client's loop until the server has taken it, refused it, or the
// deadline has passed.
Answer await_context(const Pulse &pa, void *loop, void *context, Clock::time_point deadline)
{
    for (;;) {
        const int state = pa.context_get_state(context);
        if (state == kContextReady)
            return Answer::Answered;
        if (state == kContextFailed || state == kContextTerminated)
            return Answer::None;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Answer::Silent;
        // One turn of the loop, waiting no longer than the time left.
        if (pa.mainloop_prepare(loop, int(left.count())) < 0 || pa.mainloop_poll(loop) < 0
            || pa.mainloop_dispatch(loop) < 0)
            return Answer::None;
    }
}
#endif

// The look of this process. Never destroyed: a thread still making Qt's
// list at the end of the run may reach it after static objects are gone.
struct Look {
    std::mutex mutex;
    std::condition_variable decided;
    bool started = false;
    Verdict verdict = Verdict::Pending;
    Clock::time_point deadline;
};

Look &the_look()
{
    static Look *look = new Look;
    return *look;
}

// A verdict from the looking thread counts only while none has been
// reached: once the bound has run out and someone has seen it pass, the
// server stays passed over.
void decide(Verdict verdict)
{
    Look &l = the_look();
    const std::lock_guard<std::mutex> lock(l.mutex);
    if (l.verdict == Verdict::Pending)
        l.verdict = verdict;
    l.decided.notify_all();
}

// The verdict under the lock: passed over once the bound has run out.
Verdict settled(Look &l)
{
    if (l.started && l.verdict == Verdict::Pending && Clock::now() >= l.deadline)
        l.verdict = Verdict::PassedOver;
    return l.verdict;
}

} // namespace

#ifdef Q_OS_UNIX
namespace {

// libpulse, loaded once; null where it is not installed.
const Pulse *pulse()
{
    static Pulse pa;
    static const bool loaded = pa.load();
    return loaded ? &pa : nullptr;
}

void ignore_server_info(void *, const void *, void *) {}

} // namespace
#endif

Link::Link(std::chrono::milliseconds bound)
{
#ifdef Q_OS_UNIX
    const Pulse *pa = pulse();
    if (!pa)
        return;
    const Clock::time_point deadline = Clock::now() + bound;
    _loop = pa->mainloop_new();
    if (!_loop)
        return;
    _context = pa->context_new(pa->mainloop_get_api(_loop), "lumora");
    // Refused at once: no server to connect to.
    if (_context && pa->context_connect(_context, nullptr, kNoAutospawn, nullptr) >= 0)
        _answer = await_context(*pa, _loop, _context, deadline);
#else
    Q_UNUSED(bound);
#endif
}

Link::~Link()
{
#ifdef Q_OS_UNIX
    const Pulse *pa = pulse();
    if (_context) {
        pa->context_disconnect(_context);
        pa->context_unref(_context);
    }
    if (_loop)
        pa->mainloop_free(_loop);
#endif
}

bool Link::holds(std::chrono::milliseconds bound)
{
#ifdef Q_OS_UNIX
    if (_answer != Answer::Answered)
        return false;
    const Pulse *pa = pulse();
    const Clock::time_point deadline = Clock::now() + bound;
    // A question the server must answer: what it has said meanwhile (its
    // end, when it went away) is read on the way.
    void *asked = pa->context_get_server_info(_context, ignore_server_info, nullptr);
    bool answered = false;
    while (asked) {
        if (pa->operation_get_state(asked) != kOperationRunning) {
            answered = pa->context_get_state(_context) == kContextReady;
            break;
        }
        const int state = pa->context_get_state(_context);
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (state != kContextReady || left.count() <= 0 || pa->mainloop_prepare(_loop, int(left.count())) < 0
            || pa->mainloop_poll(_loop) < 0 || pa->mainloop_dispatch(_loop) < 0)
            break;
    }
    if (asked)
        pa->operation_unref(asked);
    if (!answered)
        _answer = Answer::None;  // lost for good: a server started anew is another connection
    return answered;
#else
    Q_UNUSED(bound);
    return false;
#endif
}

Answer probe(std::chrono::milliseconds bound)
{
    // The client is let go at once: nothing of it outlives the call.
    return Link(bound).answer();
}

namespace {
std::atomic<bool> server_gone{false};
}

void set_gone(bool gone) { server_gone = gone; }

bool gone() { return server_gone.load(); }

void look(const std::function<void()> &make_devices)
{
    Look &l = the_look();
    Clock::time_point deadline;
    {
        const std::lock_guard<std::mutex> lock(l.mutex);
        if (l.started)
            return;
        l.started = true;
        l.deadline = deadline = Clock::now() + kAnswerBound;
    }
    try {
        std::thread([make_devices, deadline] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (probe(std::max(left, std::chrono::milliseconds(0))) == Answer::Silent) {
                decide(Verdict::PassedOver);
                return;
            }
            if (make_devices)
                make_devices();
            decide(Verdict::Usable);
        }).detach();
    } catch (const std::system_error &) {
        // No thread to look from: nothing may wait on the server in its place.
        decide(Verdict::PassedOver);
    }
}

Verdict verdict_now()
{
    Look &l = the_look();
    const std::lock_guard<std::mutex> lock(l.mutex);
    return settled(l);
}

Verdict await_verdict()
{
    Look &l = the_look();
    std::unique_lock<std::mutex> lock(l.mutex);
    if (l.started)
        l.decided.wait_until(lock, l.deadline, [&l] { return l.verdict != Verdict::Pending; });
    return settled(l);
}

void keep_device_monitor_off()
{
    static std::once_flag done;
    std::call_once(done, [] {
        // PulseAudio's plugin is loaded first: the back end loads it anyway
        // (for its sink), and loading it later would rank its provider anew.
        static const char *const kPulse[] = {"pulsedeviceprovider"};
        (void)gst_registry::rank_out("pulseaudio", kPulse);
        // PipeWire's provider connects to its daemon the same way; its plugin
        // is left unloaded, as nothing else here asks for it.
        static const char *const kPipeWire[] = {"pipewiredeviceprovider"};
        (void)gst_registry::rank_out(nullptr, kPipeWire);
    });
}

} // namespace sound_server
