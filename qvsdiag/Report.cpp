/*
 * Turns parsed replies of the component into indented plain text on a stream the caller gives.
 * PrintDevices walks the device elements and hands each to PrintDevice, which writes the name line
 * and description itself and leaves properties, tests and errors to helpers. PrintTestResult and
 * PrintDiagnosisResult each write one result element. The nodes are only read and nothing is kept
 * between calls, so the functions need no order, but the document that owns the nodes must outlive
 * the call.
 */
#include "Report.h"

#include <sstream>
#include <string>
#include <vector>

#include "Reply.h"
#include "Table.h"
#include "Text.h"
#include "Xml.h"

namespace qvsdiag {

namespace {

// A missing attribute is a null one in pugixml and its value() is an empty string, so callers
// cannot tell absent from empty and need no check before asking.
std::string Attribute(pugi::xml_node node, const char* name) {
  return Trimmed(node.attribute(name).value());
}

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

// With only one bound the dots stay, so a minimum of 3 alone gives "3.." and a maximum of 9 alone
// "..9". The dash means that neither is set.
std::string Range(pugi::xml_node parameter) {
  const std::string min = Attribute(parameter, xml::min);
  const std::string max = Attribute(parameter, xml::max);
  return min.empty() && max.empty() ? "-" : min + ".." + max;
}

// The test's flags worth knowing before a run, and why it cannot run when it cannot.
std::string TestNotes(pugi::xml_node test) {
  static const std::pair<const char*, const char*> kFlags[] = {
      {xml::interactive, "interactive"},
      {xml::requiresMedia, "requires media"},
      {xml::requiresEquipment, "requires equipment"},
      {xml::destructive, "destructive"},
  };
  std::vector<std::string> notes;
  for (const auto& [attribute, note] : kFlags) {
    // Only the literal "1" sets a flag; an absent attribute or another spelling such as "true"
    // adds no note.
    if (Attribute(test, attribute) == "1") notes.emplace_back(note);
  }
  const std::string unavailable = Attribute(test, xml::unavailable);
  if (!unavailable.empty()) notes.push_back("unavailable: " + unavailable);
  std::string text;
  // The bracket opens with the first note and a comma precedes each later one, giving
  // "[interactive, destructive]". Without notes the text stays empty and gets no closing bracket.
  for (const std::string& note : notes) text += (text.empty() ? "[" : ", ") + note;
  return text.empty() ? text : text + "]";
}

void PrintErrors(std::ostream& out, pugi::xml_node parent, const std::string& indent) {
  for (pugi::xml_node error : parent.children(xml::error))
    out << indent << ErrorLine(error) << '\n';
}

void PrintProperties(std::ostream& out, pugi::xml_node device) {
  Table table;
  for (pugi::xml_node property : device.children(xml::property)) {
    const std::string caption = Attribute(property, xml::caption);
    table.AddRow({caption.empty() ? Attribute(property, xml::name) : caption,
                  Attribute(property, xml::value)});
  }
  // Leaves before the heading, so a device without properties shows no empty section.
  if (table.Empty()) return;
  out << "  " << _("Properties:") << '\n';
  table.Print(out, "    ");
}

void PrintParameters(std::ostream& out, pugi::xml_node test) {
  Table table;
  for (pugi::xml_node parameter : test.children(xml::parameter)) {
    table.AddRow(
        {Attribute(parameter, xml::name), OrDash(Attribute(parameter, xml::type)), Range(parameter),
         _("default") + std::string(" ") + OrDash(Attribute(parameter, xml::defaultValue))});
  }
  table.Print(out, "        ");
}

void PrintTests(std::ostream& out, pugi::xml_node device) {
  if (!device.child(xml::test)) return;
  out << "  " << _("Tests:") << '\n';
  Table tests;
  for (pugi::xml_node test : device.children(xml::test)) {
    tests.AddRow({Attribute(test, xml::name), Attribute(test, xml::caption), TestNotes(test)});
  }
  // One line per test, aligned across tests, each followed by its own parameters.
  const std::vector<std::string> lines = tests.Lines("    ");
  // This iterator advances once per test without a bounds check, so the loop below must visit the
  // same elements in the same order as the one that filled the table.
  auto line = lines.begin();
  for (pugi::xml_node test : device.children(xml::test)) {
    out << *line++ << '\n';
    PrintParameters(out, test);
  }
}

void PrintDevice(std::ostream& out, pugi::xml_node device) {
  out << Attribute(device, xml::name);
  const std::string caption = Attribute(device, xml::caption);
  if (!caption.empty()) out << ": " << caption;
  out << '\n';
  const std::string description = Attribute(device, xml::description);
  if (!description.empty()) out << "  " << description << '\n';
  PrintProperties(out, device);
  PrintTests(out, device);
  PrintErrors(out, device, "  ");
}

}  // namespace

void PrintDevices(std::ostream& out, pugi::xml_node root) {
  // Serves twice: it puts a blank line between devices but not before the first, and if still true
  // after the loop it shows that there were none.
  bool first = true;
  for (pugi::xml_node device : root.children(xml::device)) {
    if (!first) out << '\n';
    PrintDevice(out, device);
    first = false;
  }
  if (first) out << _("No devices.") << '\n';
  // Errors directly under the root come last, also after the "No devices." line, so a reply
  // holding nothing but errors shows both.
  PrintErrors(out, root, "");
}

void PrintTestResult(std::ostream& out, pugi::xml_node result) {
  out << Attribute(result, xml::device) << ' ' << Attribute(result, xml::test) << ": "
      << OrDash(VerdictText(Attribute(result, xml::currentState))) << '\n';
  const std::string elapsed = Attribute(result, xml::testTime);
  if (!elapsed.empty()) out << _("elapsed time:") << ' ' << elapsed << '\n';
  // Read without trimming, so the indentation of the output's first line survives.
  const std::string output = result.child(xml::output).text().get();
  if (!output.empty()) {
    out << _("output:") << '\n';
    std::istringstream lines(output);
    // Each line gets its own indent. A final newline adds no extra line, while blank lines inside
    // the output are kept.
    for (std::string line; std::getline(lines, line);) out << "  " << line << '\n';
  }
  PrintErrors(out, result, "");
}

void PrintDiagnosisResult(std::ostream& out, pugi::xml_node result) {
  out << Attribute(result, xml::device)
      << " diagnosis: " << OrDash(Attribute(result, xml::currentState)) << '\n';
  const std::string elapsed = Attribute(result, xml::testTime);
  if (!elapsed.empty()) out << "elapsed time: " << elapsed << '\n';
  // Children are taken in document order, so errors, warnings and actions stay interleaved as the
  // component sent them. An element of a kind not named below is passed over silently.
  for (pugi::xml_node finding : result.children()) {
    const std::string kind = finding.name();
    if (kind == xml::error) {
      out << ErrorLine(finding) << '\n';
    } else if (kind == xml::warning) {
      out << "warning: " << finding.text().get() << " (" << Attribute(finding, xml::detail)
          << ")\n";
    } else if (kind == xml::info) {
      out << "info: " << Attribute(finding, xml::caption) << '\n';
    } else if (kind == xml::deviceAction) {
      // The action's kind is the element name of its first child, not an attribute.
      out << "action: " << Attribute(finding, xml::caption) << " (" << finding.first_child().name()
          << ")\n";
    } else if (kind == xml::formattedTextFile) {
      out << "file: " << Attribute(finding, xml::filename) << '\n';
    }
  }
}

}  // namespace qvsdiag
