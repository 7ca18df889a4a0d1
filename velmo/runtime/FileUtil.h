// Whole-file advisory locks and the file-existence test.
#pragma once

#include <string>

// POSIX record locks (lockf) over the bytes from the current position to the file's length
// beyond it: the whole file when the position is at its start. lockfile blocks until granted.
// A lock that cannot be set or released is written to the debug output.
void lockfile(int fd);
void unlockfile(int fd);

// True when the file can be opened for reading; a readable directory counts.
bool FileExists(const std::string& path);
