/*
 * Writes debug messages to stderr, or to a file named by the environment, while output is switched
 * on. dbgprintf formats a message before it takes the sink's mutex, so threads wait for each other
 * just while writing.
 */
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "hostapi/Utilities.h"

namespace {

std::atomic<bool> debugEnabled{false};

// One writer at a time, so lines of different threads do not interleave.
struct DebugSink {
  std::mutex mutex;
  std::FILE* file = nullptr;
  bool opened = false;

  // Call this with the mutex held. The variable is read once, at the first message, and if the
  // file cannot be opened stderr is used from then on.
  std::FILE* Target() {
    if (!opened) {
      opened = true;
      const char* path = std::getenv("QVS_DEBUG_FILE");
      if (path && *path) file = std::fopen(path, "a");
    }
    return file ? file : stderr;
  }
};

DebugSink& TheSink() {
  static DebugSink sink;
  return sink;
}

}  // namespace

void EnableDebugOutput(bool enable) { debugEnabled = enable; }

bool IsDebugOutputEnabled() { return debugEnabled; }

void dbgprintf(const char* format, ...) {
  if (!debugEnabled || !format) return;
  char buffer[1024];
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return;
  std::string line(buffer,
                   std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1));
  // A length of exactly 1024 needs the second pass too, because the terminator takes one byte of
  // the buffer.
  if (static_cast<std::size_t>(length) >= sizeof buffer) {
    line.resize(static_cast<std::size_t>(length));
    va_start(args, format);
    std::vsnprintf(&line[0], line.size() + 1, format, args);
    va_end(args);
  }
  DebugSink& sink = TheSink();
  std::lock_guard<std::mutex> lock(sink.mutex);
  std::FILE* target = sink.Target();
  std::fwrite(line.data(), 1, line.size(), target);
  std::fflush(target);
}
