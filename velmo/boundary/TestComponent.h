// The component object: its device set, the routing of device commands, the command dispatcher and
// the one event channel back to the host.
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "boundary/DeviceSetGuard.h"
#include "framework/ComponentContext.h"
#include "framework/Device.h"
#include "hostapi/Persistent.h"
#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"
#include "runtime/TrackedMutex.h"

// The host's event callback: takes an event's XML text and returns a reply that the component
// takes over and releases with array delete, or null for no reply.
using EventCallback = char* (*)(const char* eventXml);

class TestComponent : public Persistent, public ComponentContext {
 public:
  TestComponent() = default;
  TestComponent(const TestComponent& other);
  TestComponent& operator=(const TestComponent& other);
  ~TestComponent() override;

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  virtual void Initialize() {}
  virtual void Uninitialize() {}
  virtual std::string ExecuteXMLCommand(const std::string& command);
  virtual std::string RunTest(XmlObject& command);
  virtual std::string CancelTest(XmlObject const& command);
  virtual std::string RunDiagnosis(XmlObject& command);
  virtual void DeviceAction(XmlObject& command);
  virtual void DiagRunBegin(XmlObject const&) {}
  virtual void DiagRunEnd(XmlObject const&) {}
  virtual std::string Catalog() = 0;
  virtual std::string ID() = 0;
  virtual void QueryAll(XmlObject& parent, DeviceSet& deviceSet);

  Device* FindDevice(const std::string& deviceName) const override;
  void PurgeDevices();
  std::string SendEventNotification(const std::string& xml) override;
  void WriteEventLog(const std::string& caption, const std::string& description) override;
  // A log entry from before the host could hear it (at the component's start): sent at once when a
  // callback is registered, else with the first command after one is.
  void WriteEventLogWhenHeard(const std::string& caption, const std::string& description);
  bool IsBuildingCatalog() const override { return buildingCatalog; }
  const std::string& GetComponentName() const override { return componentName; }
  static std::string GetDiagsWriteDirectory();
  // Asks every run in progress to end; waits for nothing (Uninitialize waits for the commands).
  void CancelRunningTests();
  int CallbacksInProgress() const { return callbacksInProgress; }

  std::atomic<bool> buildingCatalog{false};
  DeviceSet devices;
  std::atomic<EventCallback> eventCallback{nullptr};
  std::string componentName;
  static std::string diagsWriteDirectory;
  // Not copied: each component counts its own callbacks and guards its own set.
  std::atomic<int> callbacksInProgress{0};
  DeviceSetGuard deviceSetGuard{callbacksInProgress};

 private:
  TrackedMutex heldLogMutex;
  std::vector<std::pair<std::string, std::string>> heldLogs;  // caption, description
  struct Command;
  static const Command commands[];
  static const Command* FindCommand(const std::string& elementName);
  std::string CatalogCommand(XmlObject& command);
  std::string IdCommand(XmlObject& command);
  std::string RunTestCommand(XmlObject& command);
  std::string CancelTestCommand(XmlObject& command);
  std::string RunDiagnosisCommand(XmlObject& command);
  std::string DeviceActionCommand(XmlObject& command);
  std::string DiagVersionCommand(XmlObject& command);
  std::string DiagRunBeginCommand(XmlObject& command);
  std::string DiagRunEndCommand(XmlObject& command);
  std::string ErrorReply(const QvsError& error, const std::string& callerComponent);
  void CopyDevicesFrom(const TestComponent& other);
  void SendHeldEventLogs();
  // The device a command names; "Device not found", referenced to the front end, when none is.
  Device& DeviceToCommand(const std::string& deviceName) const;
};
