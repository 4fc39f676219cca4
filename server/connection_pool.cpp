#include "connection_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include "handler.h"

// Threads take turns at accepting, and each serves the connection it accepted.
// A connection handed from an accepting thread to a serving one costs two
// wake-ups, the accepting thread's and then the serving one's, and those were
// most of the server's time for a small request; taking turns costs one, and
// none when the next connection is already waiting.
//
// The idle threads wait in epoll_wait on one epoll set that holds the
// listening socket, one-shot: a new connection wakes exactly one of them, the
// one that began waiting last. (Threads blocked in accept itself would be woken
// longest-waiting first, so after a burst a light load would keep every one of
// them busy now and then and none would ever end.) The woken thread accepts one
// connection and re-arms the listening socket before it serves, so a second
// waiting connection wakes the next idle thread at once. A thread that has
// closed its connection goes back to epoll_wait rather than trying accept
// first: epoll_wait returns at once when a connection is waiting, and an
// accept beside it would take connections that an idle thread was already
// woken for.
//
// Whenever a thread takes a connection and no other thread is left waiting, it
// starts one more before it serves, so the pool grows with demand up to what
// the system allows. Starting one is a turn taken on the count of waiting
// threads itself (from none to one), so two threads that leave it at none
// together start one between them, not one each, and a thread back from its
// connection meanwhile is the waiter instead. When no thread can be started,
// connections wait in the listen queue until a thread is free, and the main
// thread tries again every 100 ms; it starts none otherwise.

namespace {

// A small stack keeps a thousand idle connections cheap on a 1 GB board; the
// handlers keep their large buffers on the heap. Sanitizers need more room.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORVA_SANITIZED 1
#endif
#endif
#ifdef ORVA_SANITIZED
constexpr size_t kThreadStack = 1024 * 1024;
#else
constexpr size_t kThreadStack = 256 * 1024;
#endif

struct Pool {
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    App app;                      // what the main thread's threads copy
    std::atomic<int> waiting{0};  // threads waiting for their turn to accept
    // None waits, and the one to wait could not be started: the main thread's
    // to try again.
    std::atomic<bool> short_of_waiter{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> failed{false};
};

// Never destroyed: threads may still wait in it while the process exits.
Pool& pool() {
    static Pool* const p = new Pool;
    return *p;
}

// Failures of accept that concern one connection or a passing shortage of
// resources, not the listening socket: report, pause, keep serving.
bool accept_error_is_temporary(int err) {
    switch (err) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

void pause_after_accept_error() {
    struct timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

// Lets the next connection wake an idle thread again.
void rearm_listener(const Pool& p) {
    epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    epoll_ctl(p.epoll_fd, EPOLL_CTL_MOD, p.listen_fd, &ev);
}

// Wakes the main thread to look at the pool. Best effort, allowed to fail:
// the pipe is full only when the main thread has been woken already.
void tell_main_thread(const Pool& p) {
    const char byte = 'p';
    [[maybe_unused]] const ssize_t n = write(p.wake_fd, &byte, 1);
}

// After accept failed on this thread's turn: false when the listening socket
// is broken (or closing) and the thread is to end. Only the thread whose turn
// it is accepts, so a shortage is reported once per pause, as a single
// accepting thread would.
bool go_on_after_accept_error(Pool& p, int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return true;
    if (p.closing.load()) return false;
    std::perror("accept");
    if (!accept_error_is_temporary(err)) {
        p.failed.store(true);
        tell_main_thread(p);
        return false;
    }
    pause_after_accept_error();
    return true;
}

// Leaves the waiting threads when more than kIdleThreadsKept wait; false when
// this thread is kept.
bool leave_as_extra(Pool& p) {
    int n = p.waiting.load();
    while (n > kIdleThreadsKept && !p.waiting.compare_exchange_weak(n, n - 1)) {
    }
    if (n <= kIdleThreadsKept) return false;
    // The burst is over: what its threads freed in the middle of the heap
    // goes back to the system, not only what lies at its end.
    if (n - 1 == kIdleThreadsKept) malloc_trim(0);
    return true;
}

// Waits for this thread's turn and accepts one connection; -1 when the thread
// is to end. The thread counts as waiting from its start, or from the end of
// its last answer, until it returns.
int next_connection(Pool& p) {
    // A thread that would be kept anyway sleeps without a timer.
    int timeout_ms =
        p.waiting.load() <= kIdleThreadsKept ? -1 : static_cast<int>(kIdleLinger.count() * 1000);
    while (!p.closing.load()) {
        epoll_event ev;
        const int n = epoll_wait(p.epoll_fd, &ev, 1, timeout_ms);
        if (n == 0) {
            if (leave_as_extra(p)) return -1;
            timeout_ms = -1;  // kept: sleeps until a connection comes
            continue;
        }
        if (n < 0) continue;  // EINTR: a stop signal handled on this thread
        const int socket = accept4(p.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        const int err = errno;
        if (socket >= 0) {
            rearm_listener(p);
            p.waiting.fetch_sub(1);
            return socket;
        }
        if (!go_on_after_accept_error(p, err)) break;
        rearm_listener(p);
    }
    p.waiting.fetch_sub(1);
    return -1;
}

bool start_waiter_if_none(Pool& p, const App& app);

// A thread counts as waiting again before its client can see the connection
// end. Counted only once it had closed, a thread could still be on its way
// back when its client's next request came: taking a turn then could leave
// none counted, and a thread was started beside the idle ones. A client that
// sends one request after another is now served by the threads there are.
void count_as_waiting_again() {
    pool().waiting.fetch_add(1);
}

void* connection_thread(void* arg) {
    App app;
    {
        std::unique_ptr<App> given(static_cast<App*>(arg));
        app = std::move(*given);
    }
    Pool& p = pool();
    for (int socket; (socket = next_connection(p)) >= 0;) {
        // Someone must wait for the next connection while this one is served;
        // when no thread can be started, the main thread tries again.
        if (!start_waiter_if_none(p, app)) tell_main_thread(p);
        handle_client(socket, app, count_as_waiting_again);
    }
    return nullptr;
}

// A new detached connection thread with its own copy of `app`, already
// counted as waiting by the caller; false when it cannot be started.
bool start_thread(const App& app) {
    auto* copy = new (std::nothrow) App(app);
    if (copy == nullptr) return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, connection_thread, copy);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete copy;
    return rc == 0;
}

// When no thread waits, starts one to wait, counted as waiting from the moment
// the count leaves none: of the threads that find none waiting at once, only
// the one that moves the count starts a thread. False when the thread could
// not be started; none waits then, and the main thread is to try again.
bool start_waiter_if_none(Pool& p, const App& app) {
    int none = 0;
    if (!p.waiting.compare_exchange_strong(none, 1)) return true;
    if (start_thread(app)) return true;
    p.waiting.fetch_sub(1);
    p.short_of_waiter.store(true);
    return false;
}

// What the connection threads free goes back to be used again, not kept per
// thread. glibc gives threads heaps of their own, each keeping the free space
// of its largest moment, so memory grew with every thread that ever served a
// large answer; and after the first large block it frees, it takes later ones
// from those heaps instead of mapping them apart. One heap for all threads
// (small blocks still come from per-thread caches without a lock), and blocks
// of 128 KiB and more, such as a flight's track or a long log tail, mapped on
// their own and unmapped when freed.
void keep_heap_shared() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, 1);
#endif
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

bool start_connection_pool(int listen_fd, const App& app, int wake_fd) {
    keep_heap_shared();
    Pool& p = pool();
    p.listen_fd = listen_fd;
    p.wake_fd = wake_fd;
    p.app = app;
    p.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev = {};
    ev.events = EPOLLIN | EPOLLONESHOT;
    if (p.epoll_fd < 0 || epoll_ctl(p.epoll_fd, EPOLL_CTL_ADD, listen_fd, &ev) != 0) {
        std::perror("epoll");
        return false;
    }
    start_waiter_if_none(p, p.app);
    return true;
}

bool connection_pool_failed() {
    return pool().failed.load();
}

bool connection_pool_has_no_waiter() {
    const Pool& p = pool();
    return p.short_of_waiter.load() && p.waiting.load() == 0;
}

void start_connection_thread() {
    Pool& p = pool();
    p.short_of_waiter.store(false);
    start_waiter_if_none(p, p.app);
}

void stop_connection_pool() {
    pool().closing.store(true);
}
