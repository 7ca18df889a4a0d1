/*
 * Swaps the process-wide platform for a scripted one and puts the old one back when the scope
 * ends. Both factories end in the private constructor, which loads a file; text is first written
 * to one. The two free functions build the XML for such text.
 */
#include "support/PlatformScope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "hostapi/XmlObject.h"
#include "qvscommon/platform/scripted/ScriptedPlatform.h"

struct PlatformScope::Saved {
  std::unique_ptr<qvs::Platform> previous;
};

PlatformScope::PlatformScope(const std::string& path) : saved_(new Saved) {
  saved_->previous = qvs::InstallPlatform(qvs::LoadScriptedPlatform(path));
}

// The emptied source restores nothing, so the previous platform is reinstalled once.
PlatformScope::PlatformScope(PlatformScope&& other) noexcept : saved_(other.saved_) {
  other.saved_ = nullptr;
}

PlatformScope::~PlatformScope() {
  if (!saved_) return;
  // Scopes must end in reverse order of creation, or an inner scope's platform would come back
  // after the outer one ended.
  qvs::InstallPlatform(std::move(saved_->previous));
  delete saved_;
}

PlatformScope PlatformScope::FromFixture(const std::string& fixture) {
  return PlatformScope(std::string(QVS_FIXTURES_DIR) + "/platforms/" + fixture);
}

PlatformScope PlatformScope::FromText(const std::string& platformXml) {
  static std::atomic<int> counter{0};
  // Process id and counter keep names apart between parallel processes and repeated calls, as in
  // platform-4211-0.xml.
  const std::string path = testing::TempDir() + "platform-" + std::to_string(getpid()) + "-" +
                           std::to_string(counter++) + ".xml";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << platformXml;
  return PlatformScope(path);
}

std::string PlatformText(const std::string& structures, const std::string& rest,
                         const std::string& attributes) {
  return "<platform " + attributes + "><smbios source='firmware'>" + structures + "</smbios>" +
         rest + "</platform>";
}

std::string ProcessorStructure(const std::string& handle, const std::string& properties) {
  XmlObject structure;
  structure.name = "structure";
  structure.SetAttribute("type", "4");
  structure.SetAttribute("handle", handle);
  std::istringstream pairs(properties);
  std::string pair;
  while (std::getline(pairs, pair, ';')) {
    // The first '=' splits, so a value may contain '=' but not ';'. Empty `properties` give no
    // property elements.
    const std::size_t equals = pair.find('=');
    XmlObject& property = structure.AddObject(XmlObject());
    property.name = "property";
    property.SetAttribute("name", pair.substr(0, equals));
    property.SetAttribute("value", pair.substr(equals + 1));
  }
  return structure.GetXmlString();
}
