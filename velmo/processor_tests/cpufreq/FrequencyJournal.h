// The journal of the cores whose frequency a CPU_FrequencyUtility has taken over. Before it changes
// anything, a utility writes its core's governor and frequency into /run/velmo/cpufreq/cpuN (under
// the host's root, dvmHostPath) and holds that file locked for as long as it lives; it removes the
// file after its restore. A run that was killed, or unwound past its restore, leaves the file
// behind unlocked; the next power state run and the component's start put back what it names.
// /run is emptied at boot, as the cpufreq settings are.
#pragma once

#include <string>
#include <vector>

namespace FrequencyJournal {

// One core's entry, held by its utility.
class Entry {
 public:
  // Raises std::runtime_error when the entry cannot be written, or when another run holds one for
  // the core.
  Entry(unsigned long core, const std::string& governor, unsigned long kHz);
  // Releases the entry but leaves it in the journal, for the next run or start to restore.
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // The core is restored: the entry leaves the journal.
  void Remove();

 private:
  std::string path_;
  int fd_ = -1;
};

// What one abandoned entry named, and the error when it could not be put back (the entry stays).
struct Restored {
  unsigned long core;
  std::string governor;
  unsigned long kHz;
  std::string error;
};

struct Recovery {
  std::vector<Restored> restored;
  bool heldByAnotherRun = false;  // a live run's entries were left alone
};

// Puts back every core whose entry no live utility holds, and removes those entries.
Recovery RestoreAbandoned();

// The log line of one restored entry.
std::string Describe(const Restored& entry);

}  // namespace FrequencyJournal
