#include "Json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "Xml.h"

namespace qvsdiag {

namespace {

using json = nlohmann::ordered_json;

// Fields keep the order written here, "record" first, so a line reads well.
// Test text may hold bytes that are not UTF-8; they are replaced rather than failing the line.
void PrintLine(std::ostream& out, const json& object) {
  out << object.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

std::string Attribute(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

bool Flag(pugi::xml_node node, const char* name) { return Attribute(node, name) == "1"; }

json ErrorObject(pugi::xml_node error) {
  return {{"errorCode", Attribute(error, xml::errorCode)},
          {"key", Attribute(error, xml::key)},
          {"detail", Attribute(error, xml::detail)},
          {"text", error.text().get()}};
}

json Errors(pugi::xml_node parent) {
  json errors = json::array();
  for (pugi::xml_node error : parent.children(xml::error)) errors.push_back(ErrorObject(error));
  return errors;
}

json Properties(pugi::xml_node device) {
  json properties = json::array();
  for (pugi::xml_node property : device.children(xml::property)) {
    properties.push_back({{"name", Attribute(property, xml::name)},
                          {"caption", Attribute(property, xml::caption)},
                          {"value", Attribute(property, xml::value)},
                          {"techDetail", Flag(property, xml::techDetail)}});
  }
  return properties;
}

json Parameters(pugi::xml_node test) {
  json parameters = json::array();
  for (pugi::xml_node parameter : test.children(xml::parameter)) {
    parameters.push_back({{"name", Attribute(parameter, xml::name)},
                          {"caption", Attribute(parameter, xml::caption)},
                          {"description", Attribute(parameter, xml::description)},
                          {"type", Attribute(parameter, xml::type)},
                          {"min", Attribute(parameter, xml::min)},
                          {"max", Attribute(parameter, xml::max)},
                          {"default", Attribute(parameter, xml::defaultValue)}});
  }
  return parameters;
}

json Tests(pugi::xml_node device) {
  static const char* const kFlags[] = {
      xml::interactive, xml::requiresMedia,  xml::requiresEquipment, xml::quick,
      xml::complete,    xml::requiresWindow, xml::localOnly,         xml::singleThread,
      xml::destructive, xml::romTest,        xml::fieldtest,         xml::runMeNow,
  };
  json tests = json::array();
  for (pugi::xml_node test : device.children(xml::test)) {
    json object = {{"name", Attribute(test, xml::name)},
                   {"caption", Attribute(test, xml::caption)},
                   {"description", Attribute(test, xml::description)}};
    for (const char* flag : kFlags) object[flag] = Flag(test, flag);
    object["disableUITime"] = test.attribute(xml::disableUITime).as_int();
    object["unavailable"] = Attribute(test, xml::unavailable);
    object["parameters"] = Parameters(test);
    tests.push_back(object);
  }
  return tests;
}

json Optional(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// Where and when a failure happened; null for any other verdict.
json Attribution(const TestOutcome& outcome) {
  if (outcome.verdict != xml::failed) return nullptr;
  return {{"device", outcome.device},
          {"packageId", Optional(outcome.packageId)},
          {"package", outcome.packageIdentity},
          {"processor", Optional(outcome.processor)},
          {"pass", Optional(outcome.pass)},
          {"sinceStartSeconds",
           outcome.sinceStartSeconds ? json(*outcome.sinceStartSeconds) : json(nullptr)}};
}

}  // namespace

void PrintDevicesJson(std::ostream& out, pugi::xml_node root) {
  if (std::string(root.name()) == xml::error) {
    json line = ErrorObject(root);
    line["record"] = "error";
    PrintLine(out, line);
    return;
  }
  for (pugi::xml_node device : root.children(xml::device)) {
    PrintLine(out, {{"record", "device"},
                    {"name", Attribute(device, xml::name)},
                    {"class", Attribute(device, xml::class_x)},
                    {"caption", Attribute(device, xml::caption)},
                    {"description", Attribute(device, xml::description)},
                    {"properties", Properties(device)},
                    {"tests", Tests(device)},
                    {"errors", Errors(device)}});
  }
  for (pugi::xml_node error : root.children(xml::error)) {
    json line = ErrorObject(error);
    line["record"] = "error";
    PrintLine(out, line);
  }
}

void PrintOutcomeJson(std::ostream& out, const TestOutcome& outcome) {
  PrintLine(out, {{"record", "result"},
                  {"device", outcome.device},
                  {"test", outcome.test},
                  {"verdict", outcome.verdict},
                  {"elapsedSeconds", outcome.elapsedSeconds},
                  {"testTime", outcome.testTime},
                  {"tries", outcome.tries ? json(*outcome.tries) : json(nullptr)},
                  {"errorCode", outcome.errorCode},
                  {"key", outcome.key},
                  {"detail", outcome.detail},
                  {"error", outcome.errorText},
                  {"output", outcome.output},
                  {"reason", outcome.reason},
                  {"cpu", Optional(outcome.cpu)},
                  {"pass", Optional(outcome.pass)},
                  {"attribution", Attribution(outcome)}});
}

void PrintSummaryJson(std::ostream& out, const std::vector<TestOutcome>& outcomes) {
  const Tally tally = Count(outcomes);
  PrintLine(out, {{"record", "summary"},
                  {"tests", tally.tests},
                  {"passed", tally.passed},
                  {"failed", tally.failed},
                  {"canceled", tally.canceled},
                  {"blocked", tally.blocked},
                  {"skipped", tally.skipped}});
}

}  // namespace qvsdiag
