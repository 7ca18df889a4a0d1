/*
 * Turns any broken expectation into an abort, which libFuzzer reports as a crash and keeps the
 * input for. Replies and events go through the same XML check, and a QvsError from parsing ends in
 * Finding. Starting the component also registers the checking callback, so events raised while a
 * command runs are checked too.
 */
#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "boundary/Exports.h"
#include "hostapi/QvsError.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

namespace fuzz {

void InstallPlatformFile(const std::string& path) {
  try {
    qvs::InstallPlatform(qvs::LoadScriptedPlatform(path));
  } catch (const QvsError& error) {
    Finding("platform file " + path + " does not load: " + error.GetDetail());
  }
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

XmlObject RequireXml(const std::string& text, const char* what) {
  try {
    return XmlObject(text);
  } catch (const QvsError& error) {
    Finding(std::string(what) + " is not XML (" + error.GetDetail() + "): " + text);
  }
}

XmlObject Send(const std::string& command) {
  // The reply is copied before it is released, because the check below and its message still need
  // the text.
  const char* reply = ExecuteXMLCommand(command.c_str());
  if (!reply) Finding("null reply to " + command);
  const std::string text(reply);
  FreeLastExecuteXMLCommandResult();
  // deviceAction, diagRunBegin and diagRunEnd answer with empty text.
  return text.empty() ? XmlObject() : RequireXml(text, "reply");
}

char* CheckingCallback(const char* eventXml) {
  if (!eventXml) Finding("null event");
  RequireXml(eventXml, "event");
  return nullptr;
}

void StartComponent(const std::string& settings) {
  Initialize(settings.c_str());
  if (!IsInitialized()) Finding("no component after Initialize(" + settings + ")");
  RequireXml(SetCallback(&CheckingCallback), "SetCallback reply");
  FreeLastSetCallbackResult();
}

std::string TemporaryPath(const std::string& suffix) {
  const char* folder = std::getenv("TMPDIR");
  // The process id keeps parallel fuzzing processes apart: process 4711 with suffix ".state" and
  // TMPDIR unset or empty gets /tmp/velmo-fuzz-4711.state.
  return std::string(folder && *folder ? folder : "/tmp") + "/velmo-fuzz-" +
         std::to_string(getpid()) + suffix;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  // Closed on return, so the caller can open the path at once.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzz
