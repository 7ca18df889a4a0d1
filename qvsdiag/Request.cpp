/*
 * Checks names and values from the command line against the component's catalogue elements and
 * refuses a bad one with a one-line RequestError that lists what would be accepted.
 * CheckParameters finds each parameter with NamedChild, judges its value with Fits and words the
 * refusal with Range and Takes. The two throwing functions leave the lookup to their callers and
 * only build the message, using ClosestName for the suggestion. No state is kept and the catalogue
 * is not changed.
 */
#include "Request.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

namespace qvsdiag {

namespace {

constexpr const char* kDeviceNotFound = "Device not found";

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
  // hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Counts the insertions, deletions and replacements that turn one string into the other, keeping a
// single row of the usual table. After round i, row[j] is the cost of turning the first i
// characters of `a` into the first j of `b`; "cat" and "cart" give 1.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, because the next column needs this value from the previous
      // round as its diagonal.
      const std::size_t above = row[j];
      // The candidates are dropping a character of `a`, inserting one of `b`, and replacing, which
      // is free when both characters are equal.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string List(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

std::string Suggestion(const std::string& given, const std::vector<std::string>& names) {
  const std::string closest = ClosestName(given, names);
  return closest.empty() ? "" : "; did you mean " + closest + "?";
}

std::string Attribute(pugi::xml_node node, const char* name) {
  return node.attribute(name).value();
}

// A whole decimal number; nothing for anything else.
std::optional<long long> Integer(const std::string& text) {
  const std::size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
  // Rejects an empty text, a lone minus sign, a leading plus and blanks. The limit of 18 digits
  // keeps the value within long long, so strtoll below cannot overflow.
  if (text.size() == digitsFrom || text.size() - digitsFrom > 18 ||
      !std::all_of(text.begin() + digitsFrom, text.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  return std::strtoll(text.c_str(), nullptr, 10);
}

// "an int from 0 to 15", "0 or 1", "a string".
std::string Range(pugi::xml_node parameter) {
  const std::string type = Attribute(parameter, xml::type);
  if (type == xml::bool_x) return "0 or 1";
  const std::string min = Attribute(parameter, xml::min);
  const std::string max = Attribute(parameter, xml::max);
  std::string range = "an " + type;
  // A parameter without a type reads "a value"; the bounds, if there are some, follow in the same
  // way.
  if (type != xml::int_x) range = "a " + (type.empty() ? std::string("value") : type);
  if (!min.empty() && !max.empty()) return range + " from " + min + " to " + max;
  if (!min.empty()) return range + " of at least " + min;
  if (!max.empty()) return range + " of at most " + max;
  return range;
}

bool Fits(pugi::xml_node parameter, const std::string& value) {
  const std::string type = Attribute(parameter, xml::type);
  if (type == xml::bool_x) return value == "0" || value == "1";
  // Types other than bool and int are accepted as they come, even if the parameter has bounds.
  if (type != xml::int_x) return true;
  const auto number = Integer(value);
  if (!number) return false;
  const auto min = Integer(Attribute(parameter, xml::min));
  const auto max = Integer(Attribute(parameter, xml::max));
  // A bound that is absent or not a whole number does not limit. With bounds 0 and 15, "15" fits
  // and "16" does not.
  return (!min || *number >= *min) && (!max || *number <= *max);
}

// "speedTest takes retries (an int from 0 to 5), percentError (an int from 0 to 15)".
std::string Takes(pugi::xml_node test) {
  std::string list;
  for (pugi::xml_node parameter : test.children(xml::parameter)) {
    list += (list.empty() ? "" : ", ") + Attribute(parameter, xml::name) + " (" + Range(parameter) +
            ")";
  }
  return Attribute(test, xml::name) + (list.empty() ? " takes no parameters" : " takes " + list);
}

}  // namespace

std::vector<std::string> ChildNames(pugi::xml_node parent, const char* element) {
  std::vector<std::string> names;
  for (pugi::xml_node child : parent.children(element))
    names.push_back(Attribute(child, xml::name));
  return names;
}

// Gives a null node when no child has the name, which callers test as false.
pugi::xml_node NamedChild(pugi::xml_node parent, const char* element, const std::string& name) {
  return parent.find_child_by_attribute(element, xml::name, name.c_str());
}

std::string ClosestName(const std::string& given, const std::vector<std::string>& names) {
  const std::string wanted = Lower(given);
  std::string best;
  // Allows a third of the given name's length in edits, at least one, and adds one because the
  // comparison below is strict. A name of 9 letters starts at 4 and so accepts up to 3 edits, one
  // of 4 letters accepts 1. Among equally close names the first wins.
  std::size_t bestDistance = std::max<std::size_t>(1, wanted.size() / 3) + 1;
  for (const std::string& name : names) {
    const std::size_t distance = EditDistance(wanted, Lower(name));
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

void ThrowUnknownDevice(const std::string& device, const std::vector<std::string>& devices) {
  throw RequestError("Unknown device", device,
                     "no device '" + device + "' on this machine" + Suggestion(device, devices) +
                         " (devices: " + List(devices) + ")");
}

void ThrowUnknownTest(const std::string& test, const std::string& where,
                      const std::vector<std::string>& tests) {
  throw RequestError("Unknown test", test,
                     "no test '" + test + "' " + where + Suggestion(test, tests) +
                         (tests.empty() ? "" : " (tests: " + List(tests) + ")"));
}

namespace {

// `cpu` chooses the logical processor of a pinned test's package; it is no test's parameter, so
// the catalogue does not describe it, and the component judges whether the processor fits.
constexpr const char* kProcessorAttribute = "cpu";

bool IsProcessorNumber(const std::string& value) {
  // Nine digits at most keep the number within 32 bits. Signs and blanks are refused.
  return !value.empty() && value.size() <= 9 &&
         std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void CheckParameters(const std::vector<pugi::xml_node>& tests, const Attributes& parameters) {
  for (const auto& [name, value] : parameters) {
    // Handled before the catalogue lookup, which would otherwise report the name as unknown.
    if (name == kProcessorAttribute) {
      if (IsProcessorNumber(value)) continue;
      throw RequestError("Parameter outside acceptable range", name + "=" + value,
                         "cpu=" + value + " is not the number of a logical processor");
    }
    bool described = false;
    for (pugi::xml_node test : tests) {
      const pugi::xml_node parameter = NamedChild(test, xml::parameter, name);
      if (!parameter) continue;
      described = true;
      // A test that does not describe the parameter is no obstacle, but each one that does must
      // accept the value; the first that does not is named in the message.
      if (!Fits(parameter, value)) {
        throw RequestError(
            "Parameter outside acceptable range", name + "=" + value,
            "parameter " + name + "=" + value + " is not " + Range(parameter) + "; " + Takes(test));
      }
    }
    // Without test elements there is nothing to compare with, so the name passes unchecked.
    if (described || tests.empty()) continue;
    std::vector<std::string> known;
    for (pugi::xml_node test : tests) {
      for (const std::string& parameter : ChildNames(test, xml::parameter)) {
        // The search keeps each name once, in the order the tests first mention it; sorting would
        // lose that order.
        if (std::find(known.begin(), known.end(), parameter) == known.end()) {
          known.push_back(parameter);
        }
      }
    }
    // A single test is described with its ranges. For several tests only the names are listed,
    // since their ranges may differ.
    const std::string takes =
        tests.size() == 1 ? Takes(tests.front()) : "the tests take " + List(known);
    throw RequestError("Unknown parameter", name,
                       "no parameter '" + name + "'" + Suggestion(name, known) + "; " + takes);
  }
}

bool NamesUnknownDevice(pugi::xml_node reply) {
  // The error may be the root itself or a direct child, of which only the first is looked at.
  // Without one the node is null, its key reads as empty and the answer is false.
  const pugi::xml_node error =
      std::string(reply.name()) == xml::error ? reply : reply.child(xml::error);
  return Attribute(error, xml::key) == kDeviceNotFound;
}

}  // namespace qvsdiag
