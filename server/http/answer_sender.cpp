#include "http/answer_sender.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

constexpr std::chrono::seconds kBaseDeadline{60};
constexpr std::uint64_t kBytesPerExtraSecond = 100 * 1024;
constexpr std::chrono::milliseconds kSendTimeout{30000};
// What one sendfile call is asked for: the page cache feeds it, the server's
// memory holds none of it.
constexpr std::uint64_t kFilePiece = 1024 * 1024;

}  // namespace

std::chrono::milliseconds AnswerSender::deadline_for(std::uint64_t answer_bytes) {
    return kBaseDeadline + std::chrono::seconds(answer_bytes / kBytesPerExtraSecond);
}

AnswerSender::AnswerSender(int socket, std::uint64_t answer_bytes)
    : socket_(socket), deadline_(std::chrono::steady_clock::now() + deadline_for(answer_bytes)) {}

bool AnswerSender::wait_until_writable() {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p = {socket_, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min(left, kSendTimeout).count()));
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        return false;
    }
}

bool AnswerSender::send_bytes(const char* data, std::size_t n) {
    // Without waiting: an answer that fits the socket's buffer, nearly every
    // one, takes a single call; the rest waits for room within the deadline.
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t k =
            send(socket_, data + sent, n - sent, MSG_NOSIGNAL | MSG_MORE | MSG_DONTWAIT);
        if (k > 0) {
            sent += static_cast<std::size_t>(k);
        } else if (k < 0 && errno == EINTR) {
            continue;
        } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until_writable()) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool AnswerSender::send_file(int fd, std::uint64_t offset, std::uint64_t n) {
    // sendfile has no flag for not waiting: the socket itself stops waiting.
    if (!nonblocking_) {
        const int flags = fcntl(socket_, F_GETFL);
        if (flags < 0 || fcntl(socket_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
        nonblocking_ = true;
    }
    // Nor has it a flag against SIGPIPE, which would end the process when the
    // client has gone: blocked on this thread while it sends, and one raised
    // taken back before the mask is restored.
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    off_t at = static_cast<off_t>(offset);
    const off_t end = static_cast<off_t>(offset + n);
    bool whole = true;
    while (at < end) {
        const ssize_t k = sendfile(socket_, fd, &at,
                                   static_cast<std::size_t>(std::min<std::uint64_t>(
                                       kFilePiece, static_cast<std::uint64_t>(end - at))));
        if (k > 0) continue;  // sendfile moved `at` on
        if (k < 0 && errno == EINTR) continue;
        if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_until_writable()) continue;
        if (k < 0 && errno == EPIPE) {
            const timespec no_wait = {0, 0};
            sigtimedwait(&pipe, nullptr, &no_wait);
        }
        whole = false;  // k == 0: the file ended before its announced length
        break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return whole;
}
