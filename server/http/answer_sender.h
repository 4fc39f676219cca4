#pragma once
// Sends one answer on a connection within a deadline for the whole answer, so
// that a client that reads a little now and then cannot keep its thread, and
// what the answer holds, for as long as it likes: 60 s, plus 1 s for every
// 100 KiB of the answer. Within it, a client that takes nothing at all for
// the send time-out (30 s) is dropped as before.
#include <chrono>
#include <cstddef>
#include <cstdint>

class AnswerSender {
  public:
    // The deadline starts now, for an answer of `answer_bytes` in all.
    AnswerSender(int socket, std::uint64_t answer_bytes);

    // Sends all `n` bytes; false when the peer failed or the time is up. A
    // last part smaller than a packet is held back until the socket is shut
    // down or closed, so that the end of the connection travels with it.
    bool send_bytes(const char* data, std::size_t n);

    // Sends `n` bytes of the file from `offset` without copying them through
    // the server's memory; false when the file ended early, the peer failed or
    // the time is up.
    bool send_file(int fd, std::uint64_t offset, std::uint64_t n);

    static std::chrono::milliseconds deadline_for(std::uint64_t answer_bytes);

  private:
    // Waits until the socket takes more; false after the send time-out or at
    // the deadline.
    bool wait_until_writable();

    int socket_;
    std::chrono::steady_clock::time_point deadline_;
    bool nonblocking_ = false;
};
