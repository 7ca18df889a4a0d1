/*
 * Turns the run report and the component's XML replies into JSON records, one per output line. The
 * public printers take plain structs or pugixml nodes, build an ordered object through the small
 * helpers in the unnamed namespace, and hand it to PrintLine, which does the writing. No state is
 * kept between calls, so the caller alone decides the order of the records. A value that is not
 * known is either left out, through SetIfKnown, or written as null, through Optional, and readers
 * see the difference.
 */
#include "Json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "Xml.h"

namespace qvsdiag {

namespace {

using json = nlohmann::ordered_json;

// Fields keep the order written here, "record" first, so a line reads well.
// Test text may hold bytes that are not UTF-8; they are replaced rather than failing the line.
void PrintLine(std::ostream& out, const json& object) {
  // An indent of -1 keeps the record on one line, and line feeds inside strings come out escaped,
  // so a real line feed appears only at the end of a record.
  out << object.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
}

// pugixml gives an empty string for an attribute that is not there, so callers cannot tell a
// missing attribute from an empty one.
std::string Attribute(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

// Only the exact text 1 counts as true; a missing attribute, an empty one and the word true all
// give false.
bool Flag(pugi::xml_node node, const char* name) { return Attribute(node, name) == "1"; }

template <typename Value>
void SetIfKnown(json& object, const char* field, const std::optional<Value>& value) {
  // An unknown value adds no field at all, unlike Optional below, which keeps the field and sets
  // it to null.
  if (value) object[field] = *value;
}

std::optional<long long> WholeNumber(const std::string& text, int base = 10) {
  // Empty text needs its own check: strtoll would leave end on the terminator and the text would
  // pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, base);
  // strtoll stops at the first character it cannot use, so "15 MB" leaves end at the space and
  // yields nothing instead of 15.
  if (*end != '\0') return std::nullopt;
  return number;
}

// Properties the component shows in hexadecimal.
bool IsHexProperty(const std::string& name) {
  return name == "family" || name == "model" || name == "steppingID" ||
         name == "AMDextendedBrandID";
}

// The number or truth beside a property's display text: "2.60 Ghz" is 2600 MHz, "15 MB" 15360
// KB, "Yes" true, "f" of the family 15.
void AddTypedValue(json& property, const std::string& name, const std::string& value) {
  // Static, so the pattern is compiled once and not for every property. The whole value has to
  // match; a measure with other text around it falls through to the later branches.
  static const std::regex kMeasure("([0-9]+(\\.[0-9]+)?) ?(GHz|MHz|KB|MB)", std::regex::icase);
  std::smatch match;
  if (std::regex_match(value, match, kMeasure)) {
    const double number = std::atof(match[1].str().c_str());
    const std::string unit = match[3].str();
    const bool giga = unit[0] == 'G' || unit[0] == 'g';
    // The letter M alone could mean MB or MHz, so the second letter decides. MB is scaled to KB,
    // while MHz and KB are already the target units and keep their number.
    const bool mega = (unit[0] == 'M' || unit[0] == 'm') && (unit[1] == 'B' || unit[1] == 'b');
    const bool hertz = unit.back() == 'z' || unit.back() == 'Z';
    const double scaled = giga || mega ? number * (hertz ? 1000 : 1024) : number;
    // Three decimals are kept, which drops the noise that binary fractions leave after scaling.
    property["number"] = std::round(scaled * 1000) / 1000;
    property["unit"] = hertz ? "MHz" : "KB";
  } else if (value == "Yes" || value == "No") {
    property["boolean"] = value == "Yes";
  } else if (const auto number = WholeNumber(value, IsHexProperty(name) ? 16 : 10)) {
    // The same text can give two numbers: "10" is 16 for the family but 10 for a property that is
    // not shown in hexadecimal.
    property["number"] = *number;
  }
}

// Shared by error lines, a device's error list and diagnosis findings, so an error has the same
// four fields wherever it appears.
json ErrorObject(pugi::xml_node error) {
  return {{"errorCode", Attribute(error, xml::errorCode)},
          {"key", Attribute(error, xml::key)},
          {"detail", Attribute(error, xml::detail)},
          {"error", error.text().get()}};
}

json Errors(pugi::xml_node parent) {
  // Started as an array so that a device without errors prints [] and not null. Properties,
  // Parameters and Tests do the same.
  json errors = json::array();
  for (pugi::xml_node error : parent.children(xml::error)) errors.push_back(ErrorObject(error));
  return errors;
}

json Properties(pugi::xml_node device) {
  json properties = json::array();
  for (pugi::xml_node property : device.children(xml::property)) {
    const std::string name = Attribute(property, xml::name);
    const std::string value = Attribute(property, xml::value);
    json object = {{"name", name},
                   {"caption", Attribute(property, xml::caption)},
                   {"value", value},
                   {"techDetail", Flag(property, xml::techDetail)}};
    // Adds to the object beside the display text, which stays in "value" whether or not a typed
    // form is found.
    AddTypedValue(object, name, value);
    properties.push_back(object);
  }
  return properties;
}

json Parameters(pugi::xml_node test) {
  json parameters = json::array();
  for (pugi::xml_node parameter : test.children(xml::parameter)) {
    json object = {{"name", Attribute(parameter, xml::name)},
                   {"caption", Attribute(parameter, xml::caption)},
                   {"description", Attribute(parameter, xml::description)},
                   {"type", Attribute(parameter, xml::type)},
                   {"min", Attribute(parameter, xml::min)},
                   {"max", Attribute(parameter, xml::max)},
                   {"default", Attribute(parameter, xml::defaultValue)}};
    // The limits stay as text above, and a numeric twin joins them only when the text is a whole
    // decimal number. A max of "0x10" therefore has "max" but no "maxNumber".
    SetIfKnown(object, "minNumber", WholeNumber(Attribute(parameter, xml::min)));
    SetIfKnown(object, "maxNumber", WholeNumber(Attribute(parameter, xml::max)));
    SetIfKnown(object, "defaultNumber", WholeNumber(Attribute(parameter, xml::defaultValue)));
    parameters.push_back(object);
  }
  return parameters;
}

json Tests(pugi::xml_node device) {
  // Each name serves twice, as the XML attribute read and as the JSON field written. An entry
  // added here adds a field to every test, and one changed here renames a field for the readers.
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
    // A number and not a flag; as_int gives 0 when the attribute is missing.
    object["disableUITime"] = test.attribute(xml::disableUITime).as_int();
    object["unavailable"] = Attribute(test, xml::unavailable);
    object["parameters"] = Parameters(test);
    tests.push_back(object);
  }
  return tests;
}

json PackageObject(const Package& package) {
  json object = {{"index", package.index}};
  SetIfKnown(object, "socket", package.socket);
  SetIfKnown(object, "serialNumber", package.serialNumber);
  SetIfKnown(object, "assetTag", package.assetTag);
  SetIfKnown(object, "manufacturer", package.manufacturer);
  SetIfKnown(object, "vendor", package.vendor);
  SetIfKnown(object, "family", package.family);
  SetIfKnown(object, "model", package.model);
  SetIfKnown(object, "stepping", package.stepping);
  SetIfKnown(object, "brand", package.brand);
  SetIfKnown(object, "microcode", package.microcode);
  // An empty processor list is left out, just as an unknown value is, so readers must not expect
  // the field.
  if (!package.processors.empty()) object["processors"] = package.processors;
  return object;
}

json Times(const TestOutcome& outcome) {
  // Has to be an object even when neither time is known, because PrintOutcomeJson merges it with
  // update, which throws when given null.
  json times = json::object();
  if (outcome.start) times["startTime"] = Rfc3339(*outcome.start);
  if (outcome.end) times["endTime"] = Rfc3339(*outcome.end);
  return times;
}

// Maps one element to a record by its name, with "kind" telling readers which other fields to
// expect. A name not handled here gives null, which PrintDiagnosisJson drops for the children of a
// reply.
json Finding(pugi::xml_node finding) {
  const std::string kind = finding.name();
  if (kind == xml::error) {
    json object = ErrorObject(finding);
    object["kind"] = "error";
    return object;
  }
  if (kind == xml::warning) {
    return {{"kind", "warning"},
            {"text", finding.text().get()},
            {"detail", Attribute(finding, xml::detail)}};
  }
  if (kind == xml::info) return {{"kind", "info"}, {"caption", Attribute(finding, xml::caption)}};
  // The action is the name of the first child node, not its text; it is empty when there is no
  // child.
  if (kind == xml::deviceAction) {
    return {{"kind", "action"},
            {"caption", Attribute(finding, xml::caption)},
            {"action", finding.first_child().name()}};
  }
  if (kind == xml::formattedTextFile) {
    return {{"kind", "file"}, {"filename", Attribute(finding, xml::filename)}};
  }
  return nullptr;
}

json Optional(const std::optional<int>& value) { return value ? json(*value) : json(nullptr); }

// Where and when a failure happened; null for any other verdict.
json Attribution(const TestOutcome& outcome) {
  if (outcome.verdict != xml::failed) return nullptr;
  // Unknown numbers are null here and not absent, so the attribution of a failure has the same six
  // fields each time.
  return {{"device", outcome.device},
          {"packageId", Optional(outcome.packageId)},
          {"package", outcome.packageIdentity},
          {"processor", Optional(outcome.processor)},
          {"pass", Optional(outcome.pass)},
          {"sinceStartSeconds",
           outcome.sinceStartSeconds ? json(*outcome.sinceStartSeconds) : json(nullptr)}};
}

}  // namespace

void PrintRunJson(std::ostream& out, const RunReport& report) {
  const Environment& environment = report.environment;
  json line = {{"record", "run"},
               {"schemaVersion", kJsonSchemaVersion},
               {"command", report.command},
               {"commandLine", CommandLineText(report)},
               {"startTime", Rfc3339(environment.start)}};
  SetIfKnown(line, "hostname", environment.hostname);
  SetIfKnown(line, "machineId", environment.machineId);
  line["qvsdiagVersion"] = environment.qvsdiagVersion;
  SetIfKnown(line, "componentVersion", environment.componentVersion);
  SetIfKnown(line, "kernelRelease", environment.kernelRelease);
  line["platform"] = environment.platform;
  line["virtualised"] = environment.virtualised;
  SetIfKnown(line, "hypervisorVendor", environment.hypervisorVendor);
  json packages = json::array();
  for (const Package& package : environment.packages) packages.push_back(PackageObject(package));
  line["packages"] = packages;
  PrintLine(out, line);
}

void PrintErrorJson(std::ostream& out, pugi::xml_node error) {
  json line = {{"record", "error"}};
  line.update(ErrorObject(error));
  PrintLine(out, line);
}

void PrintHostErrorJson(std::ostream& out, const std::string& key, const std::string& detail,
                        const std::string& text) {
  PrintLine(
      out,
      {{"record", "error"}, {"errorCode", ""}, {"key", key}, {"detail", detail}, {"error", text}});
}

void PrintDevicesJson(std::ostream& out, pugi::xml_node root, const char* record) {
  // An error reply has no devices to walk through, so the reply itself becomes the only line. The
  // std::string makes this a comparison of text and not of pointers.
  if (std::string(root.name()) == xml::error) return PrintErrorJson(out, root);
  for (pugi::xml_node device : root.children(xml::device)) {
    PrintLine(out, {{"record", record},
                    {"device", Attribute(device, xml::name)},
                    {"class", Attribute(device, xml::class_x)},
                    {"caption", Attribute(device, xml::caption)},
                    {"description", Attribute(device, xml::description)},
                    {"properties", Properties(device)},
                    {"tests", Tests(device)},
                    {"errors", Errors(device)}});
  }
  for (pugi::xml_node error : root.children(xml::error)) PrintErrorJson(out, error);
}

void PrintOutcomeJson(std::ostream& out, const TestOutcome& outcome, const Package* package) {
  json line = {{"record", "result"},
               {"device", outcome.device},
               {"test", outcome.test},
               {"verdict", outcome.verdict},
               {"elapsedSeconds", outcome.elapsedSeconds},
               {"testTime", outcome.testTime}};
  // update appends keys that are new, so the times land between "testTime" and "errorCode"; a time
  // that is not known leaves no field.
  line.update(Times(outcome));
  line.update({{"errorCode", outcome.errorCode},
               {"key", outcome.key},
               {"detail", outcome.detail},
               {"error", outcome.errorText},
               {"output", outcome.output},
               {"reason", outcome.reason}});
  if (!outcome.hint.empty()) line["hint"] = outcome.hint;
  if (outcome.processor) line["processor"] = *outcome.processor;
  // Only the index is written. It matches the "index" of an entry in the run record's "packages",
  // where the identity of the package can be looked up.
  if (package) line["package"] = package->index;
  line.update({{"cpu", Optional(outcome.cpu)},
               {"pass", Optional(outcome.pass)},
               {"attribution", Attribution(outcome)}});
  PrintLine(out, line);
}

void PrintDiagnosisJson(std::ostream& out, const std::string& device, pugi::xml_node reply) {
  const bool isError = std::string(reply.name()) == xml::error;
  json findings = json::array();
  // An error reply has no current state to read, so the reply becomes the single finding and the
  // verdict is set to failed. Any other reply gives its own state and one finding per recognised
  // child.
  if (isError) {
    findings.push_back(Finding(reply));
  } else {
    for (pugi::xml_node finding : reply.children()) {
      json object = Finding(finding);
      if (!object.is_null()) findings.push_back(object);
    }
  }
  PrintLine(out,
            {{"record", "diagnosis"},
             {"device", device},
             {"verdict", isError ? std::string(xml::failed) : Attribute(reply, xml::currentState)},
             {"testTime", Attribute(reply, xml::testTime)},
             {"findings", findings}});
}

void PrintSummaryJson(std::ostream& out, const RunReport& report, int exitStatus) {
  // A burn-in brings its own tally, which is used in place of a count over the outcomes.
  const Tally tally = report.burnIn ? report.burnIn->tally : Count(report.outcomes);
  json line = {{"record", "summary"},     {"tests", tally.tests},       {"passed", tally.passed},
               {"failed", tally.failed},  {"canceled", tally.canceled}, {"blocked", tally.blocked},
               {"skipped", tally.skipped}};
  if (report.burnIn) {
    line.update({{"passes", report.burnIn->passes},
                 {"interrupted", report.burnIn->interrupted},
                 {"stoppedOnFailure", report.burnIn->stoppedOnFailure}});
  }
  if (report.environment.end) {
    line["endTime"] = Rfc3339(*report.environment.end);
    // Held as seconds in a double, then rounded to milliseconds below: 12.3456 s becomes 12.346.
    const std::chrono::duration<double> took = *report.environment.end - report.environment.start;
    // A wall clock set back during the run must not give a negative time.
    line["elapsedSeconds"] = std::max(0.0, std::round(took.count() * 1000) / 1000);
  }
  line["exitStatus"] = exitStatus;
  // Follows the exit status and not the counts, so a run with no failed test but a nonzero status
  // is not a success.
  line["success"] = exitStatus == 0;
  PrintLine(out, line);
}

// Goes through PrintLine so that records built elsewhere get the same one-line form and the same
// replacement of bad UTF-8.
void PrintJsonLine(std::ostream& out, const json& record) { PrintLine(out, record); }

}  // namespace qvsdiag
