#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// Runs one command line under /bin/sh as a child process, with the child's standard output and
// standard error joined into one pipe, and hands that output back one line at a time without ever
// waiting for it. The child leads a process group of its own; stop() signals the whole group, so
// every process the shell started for the command (the members of a pipeline, background jobs)
// gets the same SIGTERM and, 3 s later, SIGKILL.
//
// One object may be shared between threads: every operation except isRunningUnlocked() takes the
// object's lock. stop() holds it while it waits for the child (up to about 4 s).
//
// Behaviour worth knowing:
// - start() while a child runs returns false and leaves that child alone. A command the shell
//   cannot run still counts as started: the shell's message arrives as a line.
// - readLine() returns one line per call, without its line feed and without one trailing carriage
//   return; an empty line is an empty text, different from nothing. Nothing means "no complete
//   line yet" while the child runs, and "end of output" once it has ended: the bytes after the last
//   line feed are handed out as a last line when the child has ended.
// - Lines already complete in the buffer are handed out without any system call; new output is read
//   in large pieces (at most 1 MiB per call while the child runs, so a caller slower than the child
//   holds it back through the pipe instead of growing the buffer without bound).
// - start() after the former child has ended on its own, without stop() in between, loses nothing
// and
//   mixes nothing: it reads what is left in the former pipe, ends the former child's unfinished
//   last line where the child ended, closes the former pipe, and readLine() hands out the former
//   child's remaining lines before the new child's. stop() before start() discards them instead.
// - Once the child has been collected (by isRunning(), readLine() or start() noticing that it
//   ended), stop() sends no signal at all: the group id may by then belong to an unrelated program.
//   It only closes the pipe and empties the buffer.
// - limitLineLength() caps a line; without it a line may be of any length, held whole until its
//   line feed or the child's end.
// - The pipe is created close-on-exec, so children started elsewhere in the program (by other
//   objects or threads) do not inherit it.
// - The child does not inherit the caller's signal set-up: signals the caller ignores (SIGPIPE, as
//   network programs do) are back to their default action, and no signal is blocked, whatever the
//   calling thread had blocked. Standard input and other descriptors without close-on-exec are
//   inherited as they are.
class ChildPipe {
  public:
    ChildPipe() = default;
    // Stops a running child as stop() does and closes the pipe.
    ~ChildPipe();

    ChildPipe(const ChildPipe&) = delete;
    ChildPipe& operator=(const ChildPipe&) = delete;
    ChildPipe(ChildPipe&&) = delete;
    ChildPipe& operator=(ChildPipe&&) = delete;

    // Runs `/bin/sh -c command`. False when a child is still running, or when the pipe or the fork
    // fails (after a fork failure no child is held; lines of a former child stay readable).
    bool start(const std::string& command);

    // SIGTERM to the child's process group; if the child is not collected within 3 s, SIGKILL, and
    // up to 1 s more. It checks often, so it returns as soon as the child has been collected. A
    // child still not collected then is left alone. Afterwards the object is idle: no child, pipe
    // closed, buffer empty. Returns at once when there is no child or it was collected already.
    void stop();

    // One line of output, or nothing. Never waits for the child.
    std::optional<std::string> readLine();

    // Caps a line at `max_bytes` (0, the default: no cap). A longer line is handed out as its first
    // `max_bytes` bytes, as soon as that many have arrived, and the rest of it, up to the next line
    // feed, is dropped as it arrives; the buffer stays near `max_bytes` plus one read (1 MiB),
    // whatever the child prints. Takes effect for the lines not yet handed out.
    void limitLineLength(std::size_t max_bytes);
    // How many lines were cut so far: a caller that sees it grow after readLine() knows that the
    // line it got was cut.
    std::uint64_t cutLines() const;

    // Whether the child still runs; collects it when it has ended.
    bool isRunning() const;
    // The same test without the lock: only sound while no other thread uses the object.
    bool isRunningUnlocked() const;

  private:
    bool runningTest() const;
    bool waitForExit(long timeout_ms);
    bool readAvailable(int fd, std::size_t limit);
    std::optional<std::string> takeLine();
    bool skipCutRest();
    std::optional<std::string> cutLine(std::size_t length);
    std::optional<std::string> takeRest();
    void clearBuffer();

    mutable std::mutex mutex;
    std::int32_t child_pid = -1;  // the child started last; kept after it ended, until stop()
    std::int32_t read_fd = -1;    // read end of the pipe, non-blocking
    std::string line_buffer;      // bytes read; [line_start, size) are not handed out yet

    std::size_t line_start = 0;  // first byte not handed out yet
    std::size_t scan_pos = 0;    // [line_start, scan_pos) is known to hold no line feed
    // child_pid has been collected (or is no longer ours to wait for): never wait for it or
    // signal its group again.
    mutable bool child_collected = false;
    std::size_t max_line = 0;  // 0: lines of any length
    bool dropping = false;     // the rest of a cut line is dropped up to its line feed
    std::uint64_t cut_lines = 0;
};
