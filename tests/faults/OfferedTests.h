// The tests a component offers, read from its identification reply: each device's tests with the
// parameters they declare and whether they are quick. The test-only component library's device
// lists no tests of its own, so for it (VELMO_OFFERS_DOUBLES) its doubles are named here.
#pragma once

#include <string>
#include <vector>

#include "hostapi/XmlObject.h"

namespace faults {

struct OfferedTest {
  std::string device;
  std::string test;
  std::vector<std::string> parameters;  // besides retries, in the order the test declares them
  bool quick = false;
};

inline void CollectOffered(const XmlObject& element, const std::string& device,
                           std::vector<OfferedTest>& offered) {
  const std::string owner =
      element.name == "device" ? element.GetAttributeValue("name", "") : device;
  if (element.name == "test") {
    OfferedTest test{owner,
                     element.GetAttributeValue("name", ""),
                     {},
                     element.GetAttributeValue("quick", "") == "1"};
    for (const XmlObject& parameter : element.GetChildren()) {
      const std::string name = parameter.GetAttributeValue("name", "");
      if (parameter.name == "parameter" && name != "retries") test.parameters.push_back(name);
    }
    offered.push_back(test);
    return;
  }
  for (const XmlObject& child : element.GetChildren()) CollectOffered(child, owner, offered);
}

inline std::vector<OfferedTest> OfferedTests(const XmlObject& idReply) {
  std::vector<OfferedTest> offered;
  CollectOffered(idReply, "", offered);
#ifdef VELMO_OFFERS_DOUBLES
  for (const char* quick : {"passing", "failing", "raising"}) {
    offered.push_back({"FAKE", quick, {}, true});
  }
  offered.push_back({"FAKE", "blocking", {}, false});
#endif
  return offered;
}

}  // namespace faults
