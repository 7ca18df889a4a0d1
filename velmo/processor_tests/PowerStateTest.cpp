// The power state test's six steps, each run on one pinned thread per core, the timing workload,
// and the comparison of each core's times at its lowest and highest frequency.
#include "processor_tests/PowerStateTest.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "Export.h"
#include "cpu/CPUDevice.h"
#include "cpu/cpuxml.h"
#include "hostapi/ForcedUnwind.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "persistence/ClassRegistrar.h"
#include "persistence/Fields.h"
#include "processor_tests/CompilerBarrier.h"
#include "processor_tests/cpufreq/CPU_FrequencyUtility.h"

// The registrar is a global object, so its constructor runs when the program or library is loaded,
// before any test can be started.
VELMO_EXPORT ClassRegistrar<PowerStateTest> PowerStateTestClassRegistrar;

namespace {

// Each 128 x 128 matrix of 32-bit words takes 64 KiB, so the three of them take 192 KiB, and one
// pass makes 128 * 128 * 128 = 2,097,152 multiply-adds.
constexpr int kMatrixSize = 128;
constexpr int kTimingPasses = 10;

// The thread body for one core. It pins itself first, so that the action runs on that core, and
// leaves an exception as text in the record, because one that escaped the thread would end the
// process.
template <typename T>
LETS_FORCED_UNWIND_PASS void* CoreThread(void* record) {
  auto& arguments = *static_cast<detail::ThreadUtilArguments<T>*>(record);
  try {
    assignCurrentThreadToCPU_Core(arguments.core);
    arguments.function(arguments.core, arguments.slot);
  } catch (const std::exception& error) {
    arguments.error = error.what();
  } catch (abi::__forced_unwind&) {
    // Thread cancellation in glibc unwinds with this exception. It must be passed on, or glibc
    // aborts the process, so this handler has to stand before the catch-all.
    throw;
  } catch (...) {
    arguments.error = "An unknown exception was thrown.";
  }
  return nullptr;
}

std::string ReportLine(unsigned long core, const char* what, const std::string& text) {
  return "CPU " + std::to_string(core) + ": " + what + "\n" + text + "\n";
}

// Fills an empty slot only. If the constructor raises, the slot stays null; Lower and Raise
// dereference it unchecked, so they may run only after this step succeeded on all cores.
void Initialise(unsigned long core, CPU_FrequencyUtility** slot) {
  if (*slot == nullptr) *slot = new CPU_FrequencyUtility(core);
}

void Lower(unsigned long, CPU_FrequencyUtility** slot) { (*slot)->setToMinFrequency(); }

void Raise(unsigned long, CPU_FrequencyUtility** slot) { (*slot)->setToMaxFrequency(); }

void Uninitialise(unsigned long, CPU_FrequencyUtility** slot) {
  // The slot is cleared before the delete because the destructor may raise, and no pointer to a
  // destroyed object may remain. A slot left null by a failed Initialise does no harm, as deleting
  // null does nothing.
  CPU_FrequencyUtility* utility = *slot;
  *slot = nullptr;
  delete utility;  // restores frequency and governor; raises when it cannot
}

// The mean CPU time of one pass of a 128 x 128 integer matrix product on this thread.
void Time(unsigned long, double* slot) {
  *slot = 0.0;
  // Allocated and zeroed before the clock starts, which keeps this cost out of the measured time.
  std::vector<std::uint32_t> p(kMatrixSize * kMatrixSize), q(kMatrixSize * kMatrixSize),
      r(kMatrixSize * kMatrixSize);
  for (int pass = 0; pass < kTimingPasses; ++pass) {
    const double start = getThreadTime();
    for (int i = 0; i < kMatrixSize; ++i) {
      for (int j = 0; j < kMatrixSize; ++j) {
        p[i * kMatrixSize + j] = static_cast<std::uint32_t>((i + 1) * (j + 1));
        q[i * kMatrixSize + j] = static_cast<std::uint32_t>((kMatrixSize - i) * (kMatrixSize - j));
      }
    }
    KeepInMemory(p.data());
    KeepInMemory(q.data());
    for (int i = 0; i < kMatrixSize; ++i) {
      for (int j = 0; j < kMatrixSize; ++j) {
        // The largest sum, at i = 0 and j = 127, is 16384 * 357760 = 5,861,539,840 and does not
        // fit in 32 bits. Unsigned arithmetic wraps by definition, so the type must stay unsigned.
        std::uint32_t sum = 0;
        for (int k = 0; k < kMatrixSize; ++k)
          sum += q[i * kMatrixSize + k] * p[k * kMatrixSize + j];
        r[i * kMatrixSize + j] = sum;
      }
    }
    // Nothing reads r afterwards; without the barrier the optimiser could drop the product and the
    // pass would time next to nothing.
    KeepInMemory(r.data());
    *slot += getThreadTime() - start;
  }
  *slot /= kTimingPasses;
}

// One step of the run: true when it succeeded; a failure is written to the debug output.
template <typename T>
LETS_FORCED_UNWIND_PASS bool RunStep(void (*action)(unsigned long, T*), std::vector<T>& slots,
                                     const char* fallback) {
  try {
    runOnEachCore(action, slots);
    return true;
  } catch (const std::exception& error) {
    // The report by core ends up here only; DoRun turns the false into a QvsError with a general
    // text.
    dbgprintf("%s(%d): %s\n", "DoRun", __LINE__, error.what());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    dbgprintf("%s(%d): %s\n", "DoRun", __LINE__, fallback);
  }
  return false;
}

}  // namespace

template <typename T>
void runOnEachCore(void (*function)(unsigned long core, T* slot), std::vector<T>& slots) {
  const unsigned long cores = countCPU_Cores();
  if (cores != slots.size())
    throw std::invalid_argument("an incorrect number of arguments provided");
  // All records are built before the first thread starts, since push_back may move the elements
  // while each thread holds a pointer to its own.
  std::vector<detail::ThreadUtilArguments<T>> records;
  for (unsigned long core = 0; core < cores; ++core) {
    records.push_back({core, function, &slots[core], std::string()});
  }
  std::vector<pthread_t> threads(cores);
  std::vector<int> created(cores);
  for (unsigned long core = 0; core < cores; ++core) {
    // pthread_create returns its error number rather than setting errno. It is kept per core, so a
    // failure on one core does not stop the others.
    created[core] = pthread_create(&threads[core], nullptr, CoreThread<T>, &records[core]);
  }
  std::string report;
  for (unsigned long core = 0; core < cores; ++core) {
    if (created[core] != 0) {
      report += ReportLine(core, "an error occurred during thread creation.",
                           std::strerror(created[core]));
      continue;
    }
    // Created threads are joined before anything is raised, because they work on records, which
    // dies with this call. The error text may be read only after the join.
    if (const int joined = pthread_join(threads[core], nullptr)) {
      report += ReportLine(core, "an error occurred during thread joining.", std::strerror(joined));
    } else if (!records[core].error.empty()) {
      report +=
          ReportLine(core, "an exception was thrown during thread execution.", records[core].error);
    }
  }
  if (!report.empty()) throw std::runtime_error(report);
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here.
template void runOnEachCore<CPU_FrequencyUtility*>(void (*)(unsigned long, CPU_FrequencyUtility**),
                                                   std::vector<CPU_FrequencyUtility*>&);
template void runOnEachCore<double>(void (*)(unsigned long, double*), std::vector<double>&);

PowerStateTest::PowerStateTest() : coreCount(countCPU_Cores()) {}

PowerStateTest::PowerStateTest(CPUDevice* owner)
    : Test(cpuxml::powerStateTest, owner), coreCount(countCPU_Cores()) {
  caption = Translate("Power State Test");
  description = Translate(
      "Test verifies if all the CPU cores can switch from highest power state to the lowest power "
      "state.");
  singleThread = true;
}

void PowerStateTest::ReadAndWrite(ptstream& stream, direction dir, unsigned int version) {
  Test::ReadAndWrite(stream, dir, version);
  persist::Number(stream, dir, coreCount);
}

void PowerStateTest::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const PowerStateTest*>(other);
  // Assignment is deleted for this class, so the base part and coreCount are copied one by one; a
  // new field must be added here as well.
  if (source && source != this) {
    Test::operator=(*source);
    coreCount = source->coreCount;
  }
}

bool PowerStateTest::DoRun(XmlObject const&) {
  // Counted afresh rather than taken from coreCount, because runOnEachCore refuses slots that do
  // not match the current count.
  const unsigned int cores = countCPU_Cores();
  // Without a core the kernel lists (no /sys in a bare chroot) there is no frequency to take over
  // and nothing would be checked.
  if (cores == 0) throw QvsError("The CPU frequency utility failed to initialize", "", "");
  std::vector<CPU_FrequencyUtility*> utilities(cores, nullptr);
  std::vector<double> lowTimes(cores, 0.0);
  std::vector<double> highTimes(cores, 0.0);
  const bool initFailed =
      !RunStep(Initialise, utilities,
               "an unknown error occured while trying to initialize the cpu frequency utility");
  bool setFailed = !initFailed && !RunStep(Lower, utilities,
                                           "an unknown error occured while trying to lower the cpu "
                                           "cores' frequencies");
  bool timingFailed =
      !initFailed && !setFailed &&
      !RunStep(Time, lowTimes, "an unknown error occured while trying to time test the cpu cores");
  // Each step runs only if those before it succeeded, so at most one of the three flags is ever
  // set and the error raised below names the first failure.
  if (!initFailed && !setFailed && !timingFailed) {
    setFailed = !RunStep(Raise, utilities,
                         "an unknown error occured while trying to increase the cpu cores' "
                         "frequencies");
  }
  if (!initFailed && !setFailed && !timingFailed) {
    timingFailed = !RunStep(Time, highTimes,
                            "an unknown error occured while trying to time test the cpu cores");
  }
  // Runs even after a failure, since other cores may already have been taken over and must get
  // their settings back. It therefore also comes before any throw.
  const bool uninitFailed =
      !RunStep(Uninitialise, utilities,
               "an unknown error occured while trying to uninitialize the cpu frequency utility");
  if (initFailed) throw QvsError("The CPU frequency utility failed to initialize", "", "");
  if (setFailed)
    throw QvsError("The CPU frequency utility failed to set the CPU frequency", "", "");
  if (timingFailed) throw QvsError("An error occurred while time testing the CPU", "", "");
  if (uninitFailed) throw QvsError("The CPU frequency utility failed to uninitialize", "", "");
  for (unsigned int core = 0; core < cores; ++core) {
    // Equal times pass. With 4 ms at the lowest frequency, a core passes at 2 ms or 4 ms at the
    // highest and fails at 5 ms.
    if (highTimes[core] > lowTimes[core]) return false;
  }
  return true;
}
