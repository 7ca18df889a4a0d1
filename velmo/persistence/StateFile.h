// Reading and saving the state file, which holds one object in pointer form. A save never tears
// the file: it writes a temporary file beside the file a symbolic link leads to, gives it the old
// file's mode and owner, and renames it over the old file. Links are followed only where the
// kernel's protected-symlinks rule would follow them (not another user's link in a sticky
// world-writable folder); the file itself is opened without following a link. Only where no
// temporary file can take the old one's place is the file rewritten in place. Temporary files of a
// save that was killed are removed by the next save or read of the same file.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostapi/Persistent.h"
#include "hostapi/Utilities.h"

namespace persist {

// Hears why a save wrote nothing, so that the user can be told.
using SaveFailureReport = std::function<void(const std::string& reason)>;

// The object a state file holds; null, with the reason in the debug output, when the path names
// no regular file or the file yields no object. Never blocks on a pipe or a device.
std::unique_ptr<Persistent> ReadStateObject(const std::string& path);

// The state file's object when it is a T, else null with the reason in the debug output.
template <typename T>
std::unique_ptr<T> ReadStateFile(const std::string& path, const char* expected) {
  std::unique_ptr<Persistent> read = ReadStateObject(path);
  if (T* typed = dynamic_cast<T*>(read.get())) {
    read.release();
    return std::unique_ptr<T>(typed);
  }
  if (read) {
    dbgprintf("State file %s holds %s, not a %s; starting fresh\n", path.c_str(),
              read->GetRealClassName().c_str(), expected);
  }
  return nullptr;
}

// Whether the file now holds `object`. A save that wrote nothing says why in the debug output
// and to `report`.
bool WriteStateFile(const Persistent& object, const std::string& path,
                    const SaveFailureReport& report);

}  // namespace persist
