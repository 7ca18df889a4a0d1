// What devices and tests need of the component that holds them: its device names, whether it is
// building its catalogue, its name and its event channel. The component registers itself here, so
// the framework never depends on the component's own layer.
#pragma once

#include <string>

class Device;

class ComponentContext {
 public:
  virtual bool IsBuildingCatalog() const = 0;
  virtual Device* FindDevice(const std::string& name) const = 0;
  virtual const std::string& GetComponentName() const = 0;
  virtual std::string SendEventNotification(const std::string& xml) = 0;
  virtual void WriteEventLog(const std::string& caption, const std::string& description) = 0;

 protected:
  ~ComponentContext() = default;
};

// The component in force, or null when none exists.
ComponentContext* GetComponentContext();
void SetComponentContext(ComponentContext* context);
