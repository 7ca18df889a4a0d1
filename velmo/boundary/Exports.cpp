/*
 * Turns the host's C calls into work on the component in service and hands back replies as heap
 * copies that stay valid until released. Commands and SetCallback take a Hold on the component,
 * while Initialize and Uninitialize retire it, so it is not deleted under a running command.
 * Failures become error XML where there is a reply to carry them, and a debug line where there is
 * none. Before a successful Initialize, commands get the uninitialised reply. Each returned text
 * needs one call of the matching release function.
 */
#include "boundary/Exports.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "boundary/ComponentLifetime.h"
#include "hostapi/ForcedUnwind.h"
#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/XmlObject.h"
#include "hostapi/dvm.h"
#include "hostapi/xmldef.h"
#include "persistence/StateFile.h"

extern "C" {
TestComponent* pTestComponent = nullptr;
// Both deques are changed here only through the ResultStack wrappers, which keep an owner list in
// step with each; adding or removing an entry directly would break that pairing.
std::deque<char*> executeXMLCommandResultStack;
std::deque<char*> setCallbackResultStack;
const char qvs_version[] = "RovuzuzaVersion " VELMO_VERSION;
}

namespace {

// Shared by both stacks; it guards the texts together with their owners.
std::mutex resultStackMutex;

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
    // Cancelling a thread under glibc unwinds with this exception, and a catch-all that swallowed
    // it would abort the process.
    throw;
  } catch (...) {
    return InternalErrorXml("");
  }
}

// For work that has no reply to carry an error: the failure goes to the debug output and the
// caller carries on with its next statement.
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

  // Copies before taking the lock, so the lock covers just the two appends. They belong together:
  // entry i of owners_ must describe entry i of texts_.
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
      // A release with nothing outstanding does nothing.
      if (texts_.empty()) return;
      std::size_t index = texts_.size() - 1;
      const auto own = std::find(owners_.rbegin(), owners_.rend(), std::this_thread::get_id());
      // Turns the reverse iterator into a forward index. With owners A, B, A, B and caller A, the
      // search stops at the third entry, rend() - own is 3 and the index is 2, A's latest reply.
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

// Built on first use, which the language makes safe when several threads arrive at once.
ResultStack& CommandResults() {
  static ResultStack stack(executeXMLCommandResultStack);
  return stack;
}

ResultStack& CallbackResults() {
  static ResultStack stack(setCallbackResultStack);
  return stack;
}

// A true result tells the caller to return at once, leaving alone the component that a command
// further up this thread's stack is still using.
bool RefuseInsideCommand(const char* operation) {
  if (!lifetime::InsideCommand()) return false;
  dbgprintf("%s ignored: called from within a command of the same thread\n", operation);
  return true;
}

// A save that wrote nothing is told to a listening host as well, so that stale state does not pass
// unnoticed.
void ReportUnsavedState(TestComponent& component, const std::string& path,
                        const std::string& reason) {
  // WriteEventLog raises when no callback is registered, so a host that does not listen is left
  // out here.
  if (!component.eventCallback) return;
  component.WriteEventLog(Translate("State File Not Saved"), path + ": " + reason);
}

// `xml` must not be null, since it goes straight into a std::string; Uninitialize checks it first.
std::string AttributeOf(const char* xml, const char* attribute) {
  return XmlObject(std::string(xml)).GetAttributeValue(attribute, "");
}

// Saves the component into `path` (none when empty), then uninitialises it.
lifetime::Finish SaveAndUninitialize(const std::string& path) {
  // The path is captured by value because the last command to end may run this after Uninitialize
  // has returned.
  return [path](TestComponent& component) {
    if (!path.empty()) {
      // Saving comes first, while the component is still initialised. Each step has its own
      // Quietly, so a failed save does not keep the component from being uninitialised.
      Quietly("Saving the state file", [&] {
        persist::WriteStateFile(component, path, [&](const std::string& reason) {
          ReportUnsavedState(component, path, reason);
        });
      });
    }
    Quietly("Uninitializing the component", [&] { component.Uninitialize(); });
  };
}

// Prefers the state saved in persistentFilename and builds a new component when no file is named
// or reading yields none. Null settings count as empty text.
void CreateComponent(const char* xml) {
  const XmlObject settings{std::string(xml ? xml : "")};
  if (settings.GetAttributeValue("debugEnabled", "") == "1") EnableDebugOutput(true);
  const std::string path = settings.GetAttributeValue("persistentFilename", "");
  TestComponent* component = nullptr;
  if (!path.empty()) component = persist::ReadStateFile<TestComponent>(path, "component").release();
  if (!component) component = CreateTestComponent(xml ? xml : "");
  // Set after reading, because a state file restores a name of its own; the current settings win,
  // even when they leave it empty.
  component->componentName = settings.GetAttributeValue(xmldef::component, "");
  // Initialised before it takes commands: another thread may send one as soon as it is in service.
  SetComponentContext(component);
  component->Initialize();
  lifetime::Install(component);
}

}  // namespace

std::string UninitializedTCException() {
  return QvsError("Uninitialized Test Component", "", "").GetXml();
}

extern "C" {

// The old component goes unsaved before the new one is created. The host gets no error from a
// failed creation: it shows in the debug output and in IsInitialized.
void Initialize(const char* xml) {
  if (RefuseInsideCommand("Initialize")) return;
  lifetime::Retire(SaveAndUninitialize(""));
  Quietly("Initialize", [&] { CreateComponent(xml); });
}

void Uninitialize(const char* xml) {
  if (RefuseInsideCommand("Uninitialize")) return;
  std::string path;
  // If the name cannot be read, the path stays empty and the component is uninitialised without
  // being saved.
  if (xml)
    Quietly("Reading the state file's name",
            [&] { path = AttributeOf(xml, "persistentFilename"); });
  lifetime::Retire(SaveAndUninitialize(path));
}

bool IsInitialized() { return lifetime::InService(); }

const char* ExecuteXMLCommand(const char* xml) {
  const std::string reply = ReplyOf([&] {
    // The hold ends with the lambda, before the reply is stored, so it covers the command and
    // nothing more.
    const lifetime::Hold component;
    if (!component.get()) return UninitializedTCException();
    return component.get()->ExecuteXMLCommand(xml ? xml : "");
  });
  return CommandResults().Push(reply);
}

void FreeLastExecuteXMLCommandResult() { CommandResults().FreeLast(); }

const char* SetCallback(EventCallback callback) {
  const std::string reply = ReplyOf([&] {
    const lifetime::Hold component;
    if (!component.get()) return UninitializedTCException();
    // Commands on other threads may read this meanwhile; SendEventNotification takes one copy per
    // event.
    component.get()->eventCallback = callback;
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

// Works without a component. An exception from one catalogue ends the loop, so the names after it
// are not added.
void InitializeTCTranslator(const char* path) {
  if (!path) return;
  Quietly("InitializeTCTranslator", [&] {
    TranslatorInitialize(path, false);
    for (const char* catalog : {"bry", "tolka", "rimbe"}) TranslatorAddCatalog(catalog);
  });
}

}  // extern "C"
