#pragma once
// Telling whether a file's bytes can have changed since they were read, from
// its status alone: what the memories of the per-sonde logs and of the web
// pages rely on.
#include <sys/stat.h>

#include <ctime>

bool same_time(const timespec& a, const timespec& b);

// Whether a change at `changed` lies clearly before `moment`, so that any
// later change must carry a later change time.
bool clearly_before(const timespec& changed, const timespec& moment);

// The real-time clock now: taken before a file's status and bytes are read,
// it is the moment the reading began.
timespec read_moment();

// Whether the bytes read from an open file are the file as `before` describes
// it, and any later change must show in its status. `before` was taken on the
// open file just after `began`, `after` once the last byte was read. Both
// must hold:
//  - the same file, size, modification and change time before and after: a
//    write during the reading that the change time shows;
//  - that change time clearly before the reading began: a write within the
//    same timestamp tick as the one before would leave the times as they
//    were, during the reading or at any later moment.
// A reading that did not settle may mix old and new bytes; it is answered,
// but a memory must not keep it.
bool reading_settled(const struct stat& before, const timespec& began, const struct stat& after);
