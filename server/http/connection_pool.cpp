#include "connection_pool.h"

#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "handler.h"

// A pool fed by the accept loop rather than threads taking turns at a blocking
// accept: the accept loop stays the one place that tests the stop flag,
// reports accept failures once and closes a connection that no thread can
// take, exactly as with a new thread per connection. Threads waiting in accept
// would also be woken longest-waiting first, so after a burst a light load
// would keep every one of them busy now and then and none would ever end; the
// idle list hands out the most recently idle instead. Waking an idle thread
// costs a few microseconds against creating and freeing a thread and its
// stack, which was three quarters of the cost of a small request. A thread
// that has just closed its connection first takes one already waiting, without
// blocking: under load the threads go from one connection to the next without
// a hand-off or a sleep.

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

// A thread's place in the idle list; the accept loop posts `ready` once it has
// stored the socket. A semaphore rather than a condition variable: the woken
// thread need not take the pool's lock again.
struct Waiter {
    sem_t ready;
    std::atomic<int> socket{-1};
    Waiter() { sem_init(&ready, 0, 0); }
    ~Waiter() { sem_destroy(&ready); }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
};

// The idle threads, the most recently idle last: it is handed the next
// connection (its stack and heap are warm), so the ones at the front stay idle
// and are the ones that end.
struct Pool {
    std::mutex mutex;
    std::vector<Waiter*> idle;
    int listen_fd = -1;
    std::atomic<bool> closing{false};
};

// Never destroyed: threads may still wait in it while the process exits.
Pool& pool() {
    static Pool* const p = new Pool;
    return *p;
}

void wait_posted(sem_t& s) {
    while (sem_wait(&s) != 0 && errno == EINTR) {
    }
}

// False when the linger passed without a post.
bool wait_posted_for_linger(sem_t& s) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kIdleLinger.count();
    int rc;
    while ((rc = sem_clockwait(&s, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Waits to be handed the next socket; -1 when this thread is to end.
int wait_for_connection(Pool& p, Waiter& me) {
    bool lingers;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.idle.push_back(&me);
        lingers = p.idle.size() > static_cast<size_t>(kIdleThreadsKept);
    }
    if (lingers && !wait_posted_for_linger(me.ready)) {
        bool last_extra = false;
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            const auto it = std::find(p.idle.begin(), p.idle.end(), &me);
            if (it != p.idle.end() && p.idle.size() > static_cast<size_t>(kIdleThreadsKept)) {
                p.idle.erase(it);
                last_extra = p.idle.size() == static_cast<size_t>(kIdleThreadsKept);
                if (!last_extra) return -1;
            }
        }
        if (last_extra) {
            // The burst is over: what its threads freed in the middle of the
            // heap goes back to the system, not only what lies at its end.
            malloc_trim(0);
            return -1;
        }
        lingers = false;  // kept after all, or taken meanwhile and about to be posted
    }
    // A kept thread sleeps until it is handed a socket.
    if (!lingers) wait_posted(me.ready);
    return me.socket.exchange(-1, std::memory_order_acquire);
}

// A connection already waiting to be accepted, or -1 (the listening socket does
// not block).
int accept_waiting(const Pool& p) {
    if (p.closing.load(std::memory_order_relaxed)) return -1;
    return accept4(p.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
}

struct FirstConnection {
    int socket;
    App app;
};

void* connection_thread(void* arg) {
    App app;
    int socket;
    {
        std::unique_ptr<FirstConnection> first(static_cast<FirstConnection*>(arg));
        app = std::move(first->app);
        socket = first->socket;
    }
    Pool& p = pool();
    Waiter me;
    do {
        handle_client(socket, app);
        socket = accept_waiting(p);
        if (socket < 0) socket = wait_for_connection(p, me);
    } while (socket >= 0);
    return nullptr;
}

// A new detached thread whose first connection is `socket`; false when it
// cannot be started.
bool start_thread(int socket, const App& app) {
    auto* first = new (std::nothrow) FirstConnection{socket, app};
    if (first == nullptr) return false;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, connection_thread, first);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete first;
    return rc == 0;
}

// Hands the socket to the most recently idle thread; false when none is idle.
bool hand_to_idle(Pool& p, int socket) {
    Waiter* w;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.idle.empty()) return false;
        w = p.idle.back();
        p.idle.pop_back();
    }
    // Out of the list, the waiter cannot end before it has been posted.
    w->socket.store(socket, std::memory_order_release);
    sem_post(&w->ready);
    return true;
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

void start_connection_pool(int listen_fd) {
    keep_heap_shared();
    pool().listen_fd = listen_fd;
}

void stop_connection_pool() {
    pool().closing.store(true, std::memory_order_relaxed);
}

void serve_connection(int socket, const App& app) {
    Pool& p = pool();
    if (hand_to_idle(p, socket)) return;
    if (!start_thread(socket, app)) close(socket);
}
