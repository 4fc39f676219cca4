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
// it is the moment those bytes were read.
timespec read_moment();
