// Installs a scripted platform for the life of a test and restores the previous one afterwards.
#pragma once

#include <string>

class PlatformScope {
 public:
  // `fixture` names a file under tests/fixtures/platforms/.
  static PlatformScope FromFixture(const std::string& fixture);
  // The text of a platform file, written to a temporary file first.
  static PlatformScope FromText(const std::string& platformXml);
  PlatformScope(PlatformScope&& other) noexcept;
  ~PlatformScope();

 private:
  explicit PlatformScope(const std::string& path);
  struct Saved;
  Saved* saved_;
};

// A platform file holding the given SMBIOS structures and any further elements.
std::string PlatformText(const std::string& structures, const std::string& rest = "",
                         const std::string& attributes = "");
// One SMBIOS processor structure of `properties` ("name=value;name=value").
std::string ProcessorStructure(const std::string& handle, const std::string& properties);
