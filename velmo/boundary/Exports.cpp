#include "boundary/Exports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "hostapi/ForcedUnwind.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/XmlObject.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "runtime/FileUtil.h"

extern "C" {
TestComponent* pTestComponent = nullptr;
std::deque<char*> executeXMLCommandResultStack;
std::deque<char*> setCallbackResultStack;
const char qvs_version[] = "RovuzuzaVersion " VELMO_VERSION;
}

namespace {

// Commands share the component; Initialize and Uninitialize replace it, so they wait until no
// command is in progress. A callback may re-enter with a command on the same thread: only the
// outermost command of a thread takes the lock.
std::shared_mutex componentMutex;
thread_local int commandDepth = 0;
std::mutex resultStackMutex;

class CommandScope {
 public:
  CommandScope() : lock_(componentMutex, std::defer_lock) {
    if (commandDepth == 0) lock_.lock();
    ++commandDepth;
  }
  ~CommandScope() { --commandDepth; }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

std::string InternalErrorXml(const std::string& detail) {
  return QvsError("Quorvel Diagnostics internal error", detail, "").GetXml();
}

// Runs `body` and turns whatever it raises into an error element: nothing crosses the boundary
// except a thread's cancellation, which must unwind on.
template <typename Body>
LETS_FORCED_UNWIND_PASS std::string ReplyOf(Body body) {
  try {
    return body();
  } catch (const QvsError& error) {
    return error.GetXml();
  } catch (const std::exception& error) {
    return InternalErrorXml(error.what());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return InternalErrorXml("");
  }
}

template <typename Body>
LETS_FORCED_UNWIND_PASS void Quietly(const char* operation, Body body) {
  try {
    body();
  } catch (const std::exception& error) {
    dbgprintf("%s failed: %s\n", operation, error.what());
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    dbgprintf("%s failed\n", operation);
  }
}

// The replies of one exported stack with the thread each was returned to, so that a release frees
// the caller's own last reply and never one that another thread is still reading.
class ResultStack {
 public:
  explicit ResultStack(std::deque<char*>& texts) : texts_(texts) {}

  const char* Push(const std::string& reply) {
    char* copy = stringdup(reply);
    std::lock_guard<std::mutex> lock(resultStackMutex);
    texts_.push_back(copy);
    owners_.push_back(std::this_thread::get_id());
    return copy;
  }

  // The calling thread's last reply; from a thread that holds none, the most recent one overall.
  void FreeLast() {
    char* released = nullptr;
    {
      std::lock_guard<std::mutex> lock(resultStackMutex);
      if (texts_.empty()) return;
      std::size_t index = texts_.size() - 1;
      const auto own = std::find(owners_.rbegin(), owners_.rend(), std::this_thread::get_id());
      if (own != owners_.rend()) index = static_cast<std::size_t>(owners_.rend() - own) - 1;
      released = texts_[index];
      texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index));
      owners_.erase(owners_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    delete[] released;
  }

 private:
  std::deque<char*>& texts_;
  std::deque<std::thread::id> owners_;
};

ResultStack& CommandResults() {
  static ResultStack stack(executeXMLCommandResultStack);
  return stack;
}

ResultStack& CallbackResults() {
  static ResultStack stack(setCallbackResultStack);
  return stack;
}

void InstallComponent(TestComponent* component) {
  pTestComponent = component;
  SetComponentContext(component);
}

bool RefuseInsideCommand(const char* operation) {
  if (commandDepth == 0) return false;
  dbgprintf("%s ignored: called from within a command of the same thread\n", operation);
  return true;
}

// The component of a state file, or null (with the reason in the debug output) when the file
// yields none.
TestComponent* ReadStateFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    dbgprintf("State file %s cannot be opened; starting fresh\n", path.c_str());
    return nullptr;
  }
  try {
    iptstream in(file);
    Persistent* read = nullptr;
    in >> read;
    if (auto* component = dynamic_cast<TestComponent*>(read)) return component;
    dbgprintf("State file %s holds %s, not a component; starting fresh\n", path.c_str(),
              read ? read->GetRealClassName().c_str() : "nothing");
    delete read;
  } catch (const QvsError& error) {
    dbgprintf("State file %s is damaged (%s: %s); starting fresh\n", path.c_str(),
              error.GetText().c_str(), error.GetDetail().c_str());
  }
  return nullptr;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes beside the old state file and renames over it only when everything was written, so a
// failed or interrupted save never destroys the previous state.
void WriteStateFile(const TestComponent& component, const std::string& path) {
  std::ostringstream bytes;
  optstream out(bytes);
  out << static_cast<const Persistent*>(&component);
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) {
    dbgprintf("State file %s not written: %s\n", path.c_str(), std::strerror(errno));
    return;
  }
  const bool complete = out.good() && WriteAll(fd, bytes.str()) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (complete && closed && std::rename(temporary.c_str(), path.c_str()) == 0) return;
  dbgprintf("State file %s not written: %s\n", path.c_str(), std::strerror(errno));
  unlink(temporary.c_str());
}

std::string AttributeOf(const char* xml, const char* attribute) {
  return XmlObject(std::string(xml)).GetAttributeValue(attribute, "");
}

void DestroyComponent(const char* xml) {
  if (!pTestComponent) return;
  if (xml) {
    Quietly("Saving the state file", [&] {
      const std::string path = AttributeOf(xml, "persistentFilename");
      if (!path.empty()) WriteStateFile(*pTestComponent, path);
    });
  }
  Quietly("Uninitializing the component", [] { pTestComponent->Uninitialize(); });
  TestComponent* component = pTestComponent;
  InstallComponent(nullptr);
  delete component;
}

void CreateComponent(const char* xml) {
  const XmlObject settings{std::string(xml ? xml : "")};
  if (settings.GetAttributeValue("debugEnabled", "") == "1") EnableDebugOutput(true);
  const std::string path = settings.GetAttributeValue("persistentFilename", "");
  TestComponent* component = nullptr;
  if (!path.empty() && FileExists(path)) component = ReadStateFile(path);
  if (!component) component = CreateTestComponent(xml ? xml : "");
  component->componentName = settings.GetAttributeValue(xmldef::component, "");
  InstallComponent(component);
  component->Initialize();
}

}  // namespace

std::string UninitializedTCException() {
  return QvsError("Uninitialized Test Component", "", "").GetXml();
}

extern "C" {

void Initialize(const char* xml) {
  if (RefuseInsideCommand("Initialize")) return;
  std::unique_lock<std::shared_mutex> lock(componentMutex);
  Quietly("Initialize", [&] {
    DestroyComponent(nullptr);
    CreateComponent(xml);
  });
}

void Uninitialize(const char* xml) {
  if (RefuseInsideCommand("Uninitialize")) return;
  std::unique_lock<std::shared_mutex> lock(componentMutex);
  Quietly("Uninitialize", [&] { DestroyComponent(xml); });
}

bool IsInitialized() {
  CommandScope scope;
  return pTestComponent != nullptr;
}

const char* ExecuteXMLCommand(const char* xml) {
  const std::string reply = ReplyOf([&] {
    CommandScope scope;
    if (!pTestComponent) return UninitializedTCException();
    return pTestComponent->ExecuteXMLCommand(xml ? xml : "");
  });
  return CommandResults().Push(reply);
}

void FreeLastExecuteXMLCommandResult() { CommandResults().FreeLast(); }

const char* SetCallback(EventCallback callback) {
  const std::string reply = ReplyOf([&] {
    CommandScope scope;
    if (!pTestComponent) return UninitializedTCException();
    pTestComponent->eventCallback = callback;
    XmlObject element;
    element.name = xmldef::diagOutput;
    element.SetAttribute(xmldef::type, xmldef::setCallback);
    element.SetAttribute(xmldef::status, Translate("Success"));
    return element.GetXmlString();
  });
  return CallbackResults().Push(reply);
}

void FreeLastSetCallbackResult() { CallbackResults().FreeLast(); }

void SetDataRepositoryProvider(DataRepositoryProvider provider) {
  setDataRepositoryProvider(provider);
}

void InitializeTCTranslator(const char* path) {
  if (!path) return;
  Quietly("InitializeTCTranslator", [&] {
    TranslatorInitialize(path, false);
    for (const char* catalog : {"bry", "tolka", "rimbe"}) TranslatorAddCatalog(catalog);
  });
}

}  // extern "C"
