/*
 * Collects what one run produced in a single RunReport and writes it in each form the options ask
 * for. The constructor records the command and, if a report needs it, the environment; callers
 * then add outcomes and errors, and Finish stamps the end time and writes the files. NoteDevices
 * compares against the packages the constructor read. The options are held by reference and must
 * outlive the object.
 */
#include "Reports.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "Events.h"
#include "ExitStatus.h"
#include "JUnit.h"
#include "Json.h"
#include "Metrics.h"
#include "Ocp.h"
#include "Reply.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

bool WantsEnvironment(const Options& options) {
  return options.json || options.junitFile || options.ocpFile || options.metricsFile;
}

std::optional<std::string> ComponentVersion(Component& component) {
  const Reply reply(component.Execute(ElementText(xml::getDiagVersion, {})));
  const std::string version = reply.Root().text().get();
  // An error reply or an empty version yields nothing instead of ending the run; a reply that is
  // not XML still throws from Reply.
  if (std::string(reply.Root().name()) != xml::diagVersion || version.empty()) return std::nullopt;
  return version;
}

// Each writer throws std::runtime_error naming the file and the reason.
template <typename Write>
bool Save(const std::optional<std::string>& path, Write write) {
  // A report nobody asked for counts as saved, so it cannot raise the exit status.
  if (!path) return true;
  try {
    write(*path);
    return true;
  } catch (const std::runtime_error& error) {
    // The failure is shown and turned into false, so one unwritable file does not keep the
    // remaining reports from being written.
    ShowMessage(std::string("qvsdiag: ") + error.what());
    return false;
  }
}

}  // namespace

Reports::Reports(const Options& options, Component& component, WallClock::time_point start)
    : options_(options) {
  report_.command = CommandName(options.command);
  report_.commandLine = options.words;
  report_.parameters = options.parameters;
  report_.environment.start = start;
  if (!WantsEnvironment(options)) return;
  report_.environment = ReadEnvironment(start, ComponentVersion(component));
  if (options.json) PrintRunJson(std::cout, report_);
}

void Reports::NoteDevices(pugi::xml_node identification) {
  for (pugi::xml_node device : identification.children(xml::device)) {
    const std::string socket = device.find_child_by_attribute(xml::property, xml::name, "socket")
                                   .attribute(xml::value)
                                   .value();
    for (const Package& package : report_.environment.packages) {
      // An empty socket is ruled out first, else a device without that property would match a
      // package whose socket is empty too.
      if (!socket.empty() && package.socket == socket) {
        report_.devicePackages[device.attribute(xml::name).value()] = package.index;
      }
    }
  }
}

int Reports::Finish(int exitStatus) {
  report_.environment.end = WallClock::now();
  const auto failUnless = [&](bool saved) {
    // Taking the maximum only ever raises the status, so one already above kFailed is kept.
    if (!saved) exitStatus = std::max(exitStatus, static_cast<int>(kFailed));
  };
  failUnless(Save(options_.junitFile, [&](const std::string& path) { WriteJUnit(path, report_); }));
  failUnless(Save(options_.ocpFile, [&](const std::string& path) { WriteOcp(path, report_); }));
  // Last, so that its run-success gauge knows whether the other reports were written.
  failUnless(Save(options_.metricsFile,
                  [&](const std::string& path) { WriteMetrics(path, report_, exitStatus); }));
  // Comes after the files, so the summary record carries the status that a failed metrics file may
  // have raised.
  if (options_.json) PrintSummaryJson(std::cout, report_, exitStatus);
  return exitStatus;
}

}  // namespace qvsdiag
