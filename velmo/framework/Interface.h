// One interface of a device: a named link to a parent, child or sibling.
#pragma once

#include <cstdint>
#include <string>

#include "hostapi/Persistent.h"

// Describes one link of a device and the role it plays. The role is stored as its number, so the
// enumerators' values are part of the persisted form.
enum InterfaceRole : std::int32_t { parent = 0, child = 1, sibling = 2 };

class Interface : public Persistent {
 public:
  Interface() = default;
  Interface(const std::string& name, const std::string& caption, const std::string& description,
            InterfaceRole role);

  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override { return "Interface"; }
  Persistent* CreateCopy() const override { return new Interface(*this); }

  std::string name;
  std::string caption;
  std::string description;
  // Held as a fixed-width integer, so persist::Number can read and write it directly.
  std::int32_t role = parent;
};
