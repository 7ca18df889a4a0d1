// Whole-file advisory locks and the file-existence test.
#pragma once

#include <string>

// POSIX record locks over the whole file, from its first byte on, whatever the current position
// (which they leave as it is); they are the locks lockf sets. lockfile blocks until granted. A
// lock that cannot be set or released is written to the debug output.
void lockfile(int fd);
void unlockfile(int fd);

// True when the file can be opened for reading; a readable directory or pipe counts. Never blocks.
bool FileExists(const std::string& path);
