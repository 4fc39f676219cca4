#pragma once
// The threads that serve connections: each connection is served from accept to
// close by one thread, blocking; a thread that has closed its connection takes
// the next one instead of ending.
#include <chrono>

#include "app.h"

// Idle threads kept however long they wait; more than these end once they have
// waited kIdleLinger without a connection.
constexpr int kIdleThreadsKept = 4;
constexpr std::chrono::seconds kIdleLinger{5};

// Before the first connection: the listening socket, which must not block. A
// thread that has closed its connection accepts one already waiting there.
void start_connection_pool(int listen_fd);

// After the accept loop has ended: threads accept nothing more.
void stop_connection_pool();

// Hands an accepted socket to an idle thread, or to a new one when none is
// idle. When no thread can be started the socket is closed and serving goes on.
// A new thread serves with its own copy of `app`. Only the accept loop calls
// this; the threads are never waited for and end with the process.
void serve_connection(int socket, const App& app);
