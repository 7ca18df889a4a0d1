// A stand-in component library for the host's conversation tests. It exports the same plain
// functions as libvelmo.so and logs every call, one line each, to the file named by
// QVSDIAG_FAKE_LOG, so a test can see exactly what qvsdiag sent and released. Its tests: "pass"
// (progress, then passed with two output lines), "fail" (an error whose text is a translation of
// its key), "prompt" (asks the user, then passes), "block" (runs until a cancelTest arrives on
// another thread) and "stubborn" (ignores cancels and runs for half a minute). Its identification
// answers with an unnamed root, as a component restored from a state file may; its catalogue
// describes every test and the parameters of "pass". It knows FAKE0 from the start, as if restored
// from a state file; a cancel outside a run is forgotten, as the real component forgets it.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Callback = char* (*)(const char*);

std::mutex logMutex;
std::mutex mutex;  // guards everything below
std::condition_variable cancelArrived;
std::vector<char*> commandResults;
std::vector<char*> callbackResults;
Callback callback = nullptr;
pthread_t hostThread;
bool runInProgress = false;
bool cancelRequested = false;

void Log(const std::string& line) {
  std::lock_guard<std::mutex> lock(logMutex);
  if (const char* file = std::getenv("QVSDIAG_FAKE_LOG")) {
    std::ofstream(file, std::ios::app) << line << '\n';
  }
}

const char* Push(std::vector<char*>& stack, const std::string& reply) {
  char* copy = new char[reply.size() + 1];
  std::memcpy(copy, reply.c_str(), reply.size() + 1);
  std::lock_guard<std::mutex> lock(mutex);
  stack.push_back(copy);
  return copy;
}

void Pop(std::vector<char*>& stack, const char* function) {
  std::lock_guard<std::mutex> lock(mutex);
  Log(std::string(function) + (runInProgress ? " during a run" : ""));
  if (stack.empty()) return;
  delete[] stack.back();
  stack.pop_back();
}

// Sends an event; the host's reply belongs to the component, which releases it with delete[].
void Send(const std::string& event) {
  char* reply = callback ? callback(event.c_str()) : nullptr;
  Log(std::string("reply to ") + event.substr(0, event.find(' ')) + ": " +
      (reply ? reply : "null"));
  delete[] reply;
}

std::string Update(const std::string& test, const char* percent, const char* state,
                   const char* caption) {
  return "<diagUpdate device=\"FAKE0\" test=\"" + test + "\" percentComplete=\"" + percent +
         "\" currentState=\"" + state + "\" loop=\"0\" recordNum=\"0\" OperationCaption=\"" +
         caption + "\"/>";
}

std::string Result(const std::string& test, const char* state, const std::string& children) {
  return "<testResult device=\"FAKE0\" test=\"" + test + "\" currentState=\"" + state +
         "\" testTime=\"00:00:01\">" + children + "</testResult>";
}

std::string Block() {
  Send(Update("block", "0", "running", "waiting for a cancel"));
  std::unique_lock<std::mutex> lock(mutex);
  runInProgress = true;
  const bool canceled =
      cancelArrived.wait_for(lock, std::chrono::seconds(30), [] { return cancelRequested; });
  runInProgress = false;
  return Result("block", canceled ? "canceled" : "failed", "<output/>");
}

std::string Stubborn() {
  Send(Update("stubborn", "0", "running", "ignoring cancels"));
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return Result("stubborn", "passed", "<output/>");
}

std::string Run(const std::string& test) {
  if (test == "block") return Block();
  if (test == "stubborn") return Stubborn();
  if (test == "pass") {
    Send(Update(test, "50", "running", "half way"));
    return Result(test, "passed", "<output>line one\nline two</output>");
  }
  if (test == "fail") {
    return Result(test, "failed",
                  "<output/><error errorCode=\"1\" key=\"Value too high\" detail=\"7 &gt; 5\">"
                  "Wert zu hoch</error>");
  }
  if (test == "prompt") {
    Send(
        "<diagPrompt test=\"prompt\" device=\"FAKE0\" type=\"button\">Press a key<option "
        "caption=\"OK\"/></diagPrompt>");
    return Result(test, "passed", "<output/>");
  }
  return Result(test, "failed",
                "<error errorCode=\"2\" key=\"Test not found\" detail=\"" + test +
                    "\">Test not found</error>");
}

const char* kIdentification =
    "<unnamed><device name=\"FAKE0\" class=\"fake\" caption=\"Fake device\" description=\"A device "
    "for tests\" diagnosable=\"0\"><property name=\"speed\" caption=\"Speed\" value=\"2.40 Ghz\"/>"
    "<property name=\"family\" caption=\"Family ID\" value=\"6\" techDetail=\"1\"/><test "
    "name=\"pass\" caption=\"Passing test\" interactive=\"0\" destructive=\"1\"><parameter "
    "name=\"loops\" caption=\"Loops\" type=\"int\" min=\"1\" max=\"9\" "
    "defaultValue=\"3\"/><parameter "
    "name=\"label\" caption=\"Label\" type=\"string\" defaultValue=\"\"/></test><test "
    "name=\"block\" "
    "caption=\"Blocking test\" interactive=\"0\"/><error errorCode=\"3\" key=\"Sensor missing\" "
    "detail=\"zone 2\">Sensor missing</error></device></unnamed>";

const char* kCatalogue =
    "<catResult><device name=\"FAKE\" class=\"fake\" caption=\"Fake device\"><test name=\"pass\" "
    "caption=\"Passing test\"><parameter name=\"loops\" caption=\"Loops\" type=\"int\" "
    "min=\"1\" max=\"9\" defaultValue=\"3\"/><parameter name=\"label\" caption=\"Label\" "
    "type=\"string\" defaultValue=\"\"/></test><test name=\"fail\"/><test name=\"prompt\"/>"
    "<test name=\"block\"/><test name=\"stubborn\"/></device></catResult>";

std::string Cancel(const std::string& device) {
  if (device != "FAKE0") {
    return "<testResult device=\"" + device +
           "\" currentState=\"failed\"><error errorCode=\"5\" key=\"Device not found\" "
           "detail=\"" +
           device + "\">Device not found</error></testResult>";
  }
  std::lock_guard<std::mutex> lock(mutex);
  if (runInProgress) cancelRequested = true;
  cancelArrived.notify_all();
  return "<diagOutput type=\"cancelTest\" status=\"Success\"/>";
}

std::string Reply(const char* xml) {
  pugi::xml_document command;
  command.load_string(xml);
  const pugi::xml_node root = command.document_element();
  const std::string name = root.name();
  if (name == "getDiagVersion") return "<diagVersion>fake 1.0</diagVersion>";
  if (name == "id") return kIdentification;
  if (name == "runTest") return Run(root.attribute("test").value());
  if (name == "catalog") return kCatalogue;
  if (name == "cancelTest") return Cancel(root.attribute("device").value());
  return "<error errorCode=\"4\" key=\"Invalid Command\" detail=\"" + name +
         "\">Invalid Command</error>";
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void Initialize(const char* xml) {
  hostThread = pthread_self();
  Log(std::string("Initialize ") + xml);
}

__attribute__((visibility("default"))) void Uninitialize(const char* xml) {
  std::lock_guard<std::mutex> lock(mutex);
  Log(std::string("Uninitialize ") + (xml ? xml : "null") +
      " unreleased=" + std::to_string(commandResults.size() + callbackResults.size()));
}

__attribute__((visibility("default"))) bool IsInitialized() { return true; }

__attribute__((visibility("default"))) const char* ExecuteXMLCommand(const char* xml) {
  const bool second = !pthread_equal(pthread_self(), hostThread);
  Log(std::string("ExecuteXMLCommand ") + xml + (second ? " (second thread)" : ""));
  return Push(commandResults, Reply(xml));
}

__attribute__((visibility("default"))) void FreeLastExecuteXMLCommandResult() {
  Pop(commandResults, "FreeLastExecuteXMLCommandResult");
}

__attribute__((visibility("default"))) const char* SetCallback(Callback host) {
  callback = host;
  Log("SetCallback");
  return Push(callbackResults, "<diagOutput type=\"setCallback\" status=\"Success\"/>");
}

__attribute__((visibility("default"))) void FreeLastSetCallbackResult() {
  Pop(callbackResults, "FreeLastSetCallbackResult");
}

__attribute__((visibility("default"))) void InitializeTCTranslator(const char* path) {
  Log(std::string("InitializeTCTranslator ") + (path ? path : "null"));
}

}  // extern "C"
