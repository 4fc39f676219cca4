#pragma once
// The web pages as they were last read, so that a page whose bytes cannot have
// changed is not opened and read again: under load that was three of a static
// page's eight system calls. Every request still looks the file up afresh; its
// remembered bytes are used only when it is the same file (device and inode)
// with the same size, modification and change time as a reading that settled
// (file_times.h): no write showed in its status while it read, and the change
// time lay clearly before the moment it began (a change within the same
// timestamp tick would leave the times as they were). Pages up to 512 KiB, at
// most 4 MiB in all: when that is full, everything is forgotten and the
// memory starts again.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The largest page remembered; larger ones are sent from their file.
constexpr std::size_t kLargestRememberedPage = 512 * 1024;

// The remembered bytes of the file `st` describes, when they cannot have
// changed since they were read.
std::optional<std::string> remembered_page(const struct stat& st);

// Remembers `bytes` as the whole of the file `before` describes, when the
// reading settled: `before` taken on the open file just after `began` and
// before the bytes were read, `after` once they were.
void remember_page(const struct stat& before, const timespec& began, const struct stat& after,
                   const std::string& bytes);

// How often a page was answered from memory (tests look at it).
std::uint64_t remembered_page_hits();
