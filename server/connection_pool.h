#pragma once
// The threads that serve connections: each connection is served from accept to
// close by one thread, blocking; a thread that has closed its connection waits
// to accept the next one instead of ending.
#include <chrono>

#include "app.h"

// Idle threads kept however long they wait; more than these end once they have
// waited kIdleLinger without a connection.
constexpr int kIdleThreadsKept = 4;
constexpr std::chrono::seconds kIdleLinger{5};

// Starts the first connection thread on `listen_fd`, which must not block.
// `wake_fd` is written to when accept fails for good (connection_pool_failed).
// False, with the reason printed, when the pool's epoll set cannot be made.
bool start_connection_pool(int listen_fd, const App& app, int wake_fd);

// True once accept has failed in a way that will not pass (the listening socket
// itself is broken): serving is over.
bool connection_pool_failed();

// No thread is waiting to accept: the first one, or the one to follow the last
// that took a connection, could not be started. The main thread then calls
// start_connection_thread from time to time until one can be. Only then: while
// threads can be started, the connection threads start them themselves, and
// one that takes a connection has started the next waiter before it serves.
bool connection_pool_has_no_waiter();
void start_connection_thread();

// After a stop: threads accept nothing more. The threads are never waited for
// and end with the process.
void stop_connection_pool();
