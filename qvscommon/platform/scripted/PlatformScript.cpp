/*
 * Turns an XML platform file into a PlatformScript and throws QvsError at the first fault, so a
 * caller gets a complete script or none. ReadPlatformScript runs a fresh ScriptReader, which loads
 * the text, reads the root's attributes and then hands each child, in file order, to the reader
 * for its element name. Those readers fill the shared script_, taking their values through the
 * same few attribute helpers. The source text stays in memory because error messages derive their
 * line numbers from it.
 */
#include "qvscommon/platform/scripted/PlatformScript.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <pugixml.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "hostapi/QvsError.h"
#include "qvscommon/platform/CmosTime.h"
#include "qvscommon/platform/FileReading.h"
#include "qvscommon/platform/smbios/SmbiosDecoder.h"

namespace qvs {

namespace {

using Node = pugi::xml_node;
using Names = std::set<std::string>;

// Both limits are the largest five-bit value, since ReadSensor packs zone and instance into
// adjoining bit fields.
constexpr unsigned int kMaxZone = 31;
constexpr unsigned int kMaxInstance = 31;

// A file name in the platform file is taken as written when absolute, else relative to the
// platform file's own folder.
std::string BesidePlatformFile(const std::string& platformFile, const std::string& reference) {
  if (!reference.empty() && reference.front() == '/') return reference;
  // With "/a/host.xml", "msr.log" becomes "/a/msr.log". A platform file named without a folder
  // leaves the reference relative to the working directory.
  const auto slash = platformFile.rfind('/');
  return slash == std::string::npos ? reference : platformFile.substr(0, slash + 1) + reference;
}

// Decimal, or hexadecimal with 0x; a leading minus only where the type is signed. On failure the
// result is empty and `fault` says why.
template <typename Number>
std::optional<Number> ParseNumber(const std::string& text, std::string& fault) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string magnitudeText = negative ? text.substr(1) : text;
  // The size test keeps a bare "0x" out of the hexadecimal branch; it is then refused as decimal
  // because of the x.
  const bool hex = magnitudeText.size() > 2 && magnitudeText[0] == '0' &&
                   (magnitudeText[1] == 'x' || magnitudeText[1] == 'X');
  const std::string digits = hex ? magnitudeText.substr(2) : magnitudeText;
  // strtoull would skip leading blanks, take a sign and stop quietly at the first bad character,
  // so the digits are checked beforehand. This also refuses "--5", "+5" and a lone "-".
  if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") !=
                            std::string::npos) {
    fault = "not a number";
    return std::nullopt;
  }
  // strtoull reports overflow through errno and leaves it alone on success, so an old value has to
  // be cleared first.
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  const auto largest = static_cast<unsigned long long>(std::numeric_limits<Number>::max());
  // A signed type reaches one further below zero than above: for 32 bits, 2147483648 passes only
  // with a minus. An unsigned type refuses every minus, even "-0".
  const bool fits =
      errno == 0 && (negative ? std::numeric_limits<Number>::is_signed && magnitude <= largest + 1
                              : magnitude <= largest);
  if (!fits) {
    fault = "out of range";
    return std::nullopt;
  }
  // The negation is done in long long, where 2147483648 still has a negative counterpart, and only
  // then narrowed.
  return negative ? static_cast<Number>(-static_cast<long long>(magnitude))
                  : static_cast<Number>(magnitude);
}

// "YYYY-MM-DDTHH:MM:SS" as the CMOS clock holds it.
std::optional<dvmCMOS::CMOSTime> ParseTime(const std::string& text) {
  int year, month, day, hour, minute, second, consumed = 0;
  // sscanf accepts fields shorter than their width, and %n does not count towards its result of 6.
  // Requiring 19 characters both in the text and consumed rules out missing digits and trailing
  // text. Only the shape is checked here; the numbers go on to CmosTimeFromCalendar as read.
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                  &second, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  return CmosTimeFromCalendar(year, month, day, hour, minute, second);
}

// Good for one Read call, because the finished script is moved out of the object at the end.
class ScriptReader {
 public:
  explicit ScriptReader(const std::string& path) : path_(path) {}

  PlatformScript Read() {
    // This has to come first: it fills both document_ and text_, and Fail needs the text to work
    // out a line.
    LoadDocument();
    const Node root = document_.document_element();
    if (std::string(root.name()) != "platform") {
      Fail(root, "the root element is <" + std::string(root.name()) + ">, expected <platform>");
    }
    script_.file = path_;
    ReadRoot(root);
    for (const Node& child : root.children()) ReadChild(child);
    return std::move(script_);
  }

 private:
  [[noreturn]] void FailFile(const std::string& fault) const {
    throw QvsError("platform file " + path_ + ": " + fault);
  }

  [[noreturn]] void Fail(const Node& node, const std::string& fault) const {
    FailFile("line " + std::to_string(LineAt(node.offset_debug())) + ": " + fault);
  }

  [[noreturn]] void FailAttribute(const Node& node, const char* name,
                                  const std::string& fault) const {
    Fail(node, "<" + std::string(node.name()) + "> " + name + "=\"" + node.attribute(name).value() +
                   "\": " + fault);
  }

  int LineAt(std::ptrdiff_t offset) const {
    const auto length = static_cast<std::ptrdiff_t>(text_.size());
    const auto end = text_.begin() + std::clamp<std::ptrdiff_t>(offset, 0, length);
    return 1 + static_cast<int>(std::count(text_.begin(), end, '\n'));
  }

  void LoadDocument() {
    std::string fault;
    auto text = ReadFileText(path_, &fault);
    if (!text) FailFile(fault);
    text_ = std::move(*text);
    // load_buffer parses its own copy, so text_ keeps its newlines and its offsets match those
    // pugixml reports.
    const pugi::xml_parse_result parsed = document_.load_buffer(text_.data(), text_.size());
    if (!parsed) {
      FailFile("line " + std::to_string(LineAt(parsed.offset)) + ": not XML (" +
               parsed.description() + ")");
    }
  }

  // Refusing unknown names keeps a misspelled attribute from silently leaving its default in
  // force.
  void ExpectAttributes(const Node& node, const Names& allowed) const {
    for (const pugi::xml_attribute& attribute : node.attributes()) {
      if (!allowed.count(attribute.name())) {
        Fail(node,
             "unknown attribute " + std::string(attribute.name()) + " on <" + node.name() + ">");
      }
    }
  }

  void ExpectNoChildren(const Node& node) const {
    // Text counts as content as well as elements. Comments and whitespace alone do not, since
    // pugixml's default parsing drops them.
    if (node.first_child()) Fail(node, "<" + std::string(node.name()) + "> takes no content");
  }

  void ExpectOnlyChildren(const Node& node, const Names& allowed) const {
    for (const Node& child : node.children()) {
      // Stray text is refused by its node type; having no name, it shows as "<>" in the message.
      if (child.type() != pugi::node_element || !allowed.count(child.name())) {
        Fail(child, "unexpected <" + std::string(child.name()) + "> in <" + node.name() + ">");
      }
    }
  }

  // An empty result means only that the attribute is absent; one that is present but faulty
  // throws. Callers can therefore apply value_or without hiding a bad number.
  template <typename Number>
  std::optional<Number> OptionalNumber(const Node& node, const char* name) const {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return std::nullopt;
    std::string fault;
    const auto value = ParseNumber<Number>(attribute.value(), fault);
    if (!value) FailAttribute(node, name, fault);
    return value;
  }

  std::string RequiredText(const Node& node, const char* name) const {
    if (!node.attribute(name)) Fail(node, "<" + std::string(node.name()) + "> needs " + name);
    return node.attribute(name).value();
  }

  template <typename Number>
  Number RequiredNumber(const Node& node, const char* name, Number high) const {
    // Called only for its check: once the attribute is known to exist, OptionalNumber either
    // returns a value or throws, so the dereference below holds.
    RequiredText(node, name);
    const Number value = *OptionalNumber<Number>(node, name);
    // The limit is inclusive and there is no lower one, so a caller with a signed type has to
    // refuse negative values itself, as ReadPackage does.
    if (value > high) FailAttribute(node, name, "out of range");
    return value;
  }

  template <typename Number>
  Number RequiredNumber(const Node& node, const char* name) const {
    return RequiredNumber<Number>(node, name, std::numeric_limits<Number>::max());
  }

  // The comparison is exact, so "True" or "yes" is an error and does not fall back to the default.
  bool Flag(const Node& node, const char* name, bool fallback) const {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return fallback;
    const std::string text = attribute.value();
    if (text == "true" || text == "1") return true;
    if (text == "false" || text == "0") return false;
    FailAttribute(node, name, "not true or false");
  }

  void ReadRoot(const Node& root) {
    ExpectAttributes(root,
                     {"factory", "diagsCD", "health", "hyperthreading", "msrLog", "affinityLog"});
    script_.factory = Flag(root, "factory", false);
    script_.diagsCD = Flag(root, "diagsCD", false);
    script_.health = Flag(root, "health", false);
    script_.hyperthreading = Flag(root, "hyperthreading", false);
    // The presence test matters: for an absent attribute BesidePlatformFile would turn the empty
    // text into the platform file's folder, and the path would no longer read as "not logged".
    if (root.attribute("msrLog")) {
      script_.msrLog = BesidePlatformFile(path_, root.attribute("msrLog").value());
    }
    if (root.attribute("affinityLog")) {
      script_.affinityLog = BesidePlatformFile(path_, root.attribute("affinityLog").value());
    }
  }

  // The element name alone picks the reader. A new element needs a branch here, or the file is
  // rejected as having an unknown element.
  void ReadChild(const Node& child) {
    if (child.type() != pugi::node_element) Fail(child, "unexpected text in <platform>");
    const std::string name = child.name();
    if (name == "smbios") return ReadInlineSmbios(child);
    if (name == "smbiosTables") return ReadSmbiosTables(child);
    if (name == "msr") return ReadMsr(child);
    if (name == "pci") return ReadPci(child);
    if (name == "port") return ReadPort(child);
    if (name == "cmos") return ReadCmos(child);
    if (name == "sensor") return ReadSensor(child);
    if (name == "affinity") return ReadAffinity(child);
    if (name == "package") return ReadPackage(child);
    if (name == "access") return ReadAccess(child);
    if (name == "routineFault") return ReadRoutineFault(child);
    Fail(child, "unknown element <" + name + ">");
  }

  // Both SMBIOS elements fill the same field, so any two of them clash, whether of the same kind
  // or mixed.
  void ExpectFirstSmbios(const Node& node) const {
    if (script_.smbiosXml) Fail(node, "a second SMBIOS source");
  }

  void ReadInlineSmbios(const Node& node) {
    ExpectFirstSmbios(node);
    std::ostringstream xml;
    // Stores the element itself with its tags and content; format_raw adds no indentation or line
    // breaks.
    node.print(xml, "", pugi::format_raw);
    script_.smbiosXml = xml.str();
  }

  Bytes ReferencedFile(const Node& node, const char* name) const {
    const std::string file = BesidePlatformFile(path_, RequiredText(node, name));
    std::string fault;
    auto bytes = ReadFileBytes(file, &fault);
    // The message carries the resolved path beside the attribute's text, which shows where a
    // relative name was looked for.
    if (!bytes) FailAttribute(node, name, file + " " + fault);
    return std::move(*bytes);
  }

  void ReadSmbiosTables(const Node& node) {
    ExpectFirstSmbios(node);
    ExpectAttributes(node, {"entryPoint", "table"});
    ExpectNoChildren(node);
    const Bytes entryPoint = ReferencedFile(node, "entryPoint");
    const Bytes table = ReferencedFile(node, "table");
    script_.smbiosXml = DecodeSmbiosTables(entryPoint, table);
    // An empty result from the decoder is reported against the entry point, although both files
    // were passed in.
    if (!script_.smbiosXml) FailAttribute(node, "entryPoint", "not an SMBIOS entry point");
  }

  void ReadMsr(const Node& node) {
    ExpectAttributes(node, {"processor", "address", "low", "high", "failRead", "failWrite"});
    ExpectNoChildren(node);
    MsrScript msr;
    msr.processor = OptionalNumber<std::uint32_t>(node, "processor");
    msr.address = OptionalNumber<std::uint32_t>(node, "address");
    const auto low = OptionalNumber<std::uint32_t>(node, "low");
    const auto high = OptionalNumber<std::uint32_t>(node, "high");
    // Either half is enough and the other then reads as zero; with neither, the value stays empty.
    // The low half 0x10 with the high half 0x1 gives 0x100000010. The high half is widened before
    // the shift, which 32 bits could not hold.
    if (low || high) msr.value = std::uint64_t{high.value_or(0)} << 32 | low.value_or(0);
    msr.failRead = Flag(node, "failRead", false);
    msr.failWrite = Flag(node, "failWrite", false);
    script_.msrs.push_back(msr);
  }

  void ReadPci(const Node& node) {
    ExpectAttributes(node, {"bus", "device", "function", "register", "value"});
    ExpectNoChildren(node);
    const auto bus = RequiredNumber<std::uint8_t>(node, "bus");
    // The limits for device and function match the widths of their fields in PciKey, so two
    // different addresses cannot share a key.
    const auto device = RequiredNumber<std::uint8_t>(node, "device", 31);
    const auto function = RequiredNumber<std::uint8_t>(node, "function", 7);
    const auto reg = RequiredNumber<std::uint8_t>(node, "register");
    // A repeated address overwrites the earlier value.
    script_.pci[PciKey(bus, device, function, reg)] = RequiredNumber<std::uint32_t>(node, "value");
  }

  void ReadPort(const Node& node) {
    ExpectAttributes(node, {"address", "values", "then"});
    ExpectNoChildren(node);
    const auto address = RequiredNumber<std::uint16_t>(node, "address");
    PortScript port;
    std::istringstream words(RequiredText(node, "values"));
    for (std::string word; words >> word;) {
      std::string fault;
      const auto value = ParseNumber<std::uint8_t>(word, fault);
      // One bad word rejects the whole list, and the message names that word.
      if (!value) FailAttribute(node, "values", word + " is " + fault);
      port.values.push_back(*value);
    }
    if (port.values.empty()) FailAttribute(node, "values", "no values");
    const std::string then = node.attribute("then").as_string("repeat");
    if (then != "repeat" && then != "last") FailAttribute(node, "then", "not repeat or last");
    port.repeat = then == "repeat";
    // A second element for the same port replaces the first one's values; the lists are not
    // joined.
    script_.ports[address] = port;
  }

  void ReadCmos(const Node& node) {
    ExpectAttributes(node, {});
    ExpectOnlyChildren(node, {"time", "fail"});
    for (const Node& read : node.children()) {
      if (std::string(read.name()) == "fail") {
        ExpectAttributes(read, {});
        // A failing read takes its own place in the list, so the order of times and failures is
        // the order in the file. Further <cmos> elements append to the same list.
        script_.cmosTimes.push_back(std::nullopt);
        continue;
      }
      ExpectAttributes(read, {"at"});
      const auto time = ParseTime(RequiredText(read, "at"));
      if (!time) FailAttribute(read, "at", "not a valid time YYYY-MM-DDTHH:MM:SS");
      script_.cmosTimes.push_back(time);
    }
  }

  void ReadSensor(const Node& node) {
    ExpectAttributes(node, {"zone", "instance", "missing"});
    ExpectOnlyChildren(node, {"property", "reading"});
    SensorScript sensor;
    sensor.missing = Flag(node, "missing", false);
    // A missing sensor needs no zone or instance and keeps location code 0; its properties and
    // readings are still read and checked.
    if (!sensor.missing) {
      const auto zone = RequiredNumber<std::uint32_t>(node, "zone", kMaxZone);
      const auto instance = RequiredNumber<std::uint32_t>(node, "instance", kMaxInstance);
      // The zone fills bits 0 to 4 and the instance starts at bit 5: zone 3 and instance 2 give 3
      // + 64 = 67.
      sensor.locationCode = zone | instance << 5;
    }
    for (const Node& child : node.children()) {
      if (std::string(child.name()) == "property") {
        ExpectAttributes(child, {"name", "value"});
        ExpectNoChildren(child);
        sensor.properties.push_back({RequiredText(child, "name"), RequiredText(child, "value")});
      } else {
        // ExpectOnlyChildren has let through just two names, so whatever is not a property is a
        // reading.
        sensor.readings.push_back(ReadReading(child));
      }
    }
    script_.sensors.push_back(std::move(sensor));
  }

  std::optional<SensorReading> ReadReading(const Node& node) const {
    ExpectAttributes(node, {"temperature", "status", "fail"});
    ExpectNoChildren(node);
    // Decided before the temperature is asked for, so a failing reading may leave it out.
    if (Flag(node, "fail", false)) return std::nullopt;
    SensorReading reading;
    reading.temperature = RequiredNumber<std::uint8_t>(node, "temperature");
    reading.status = OptionalNumber<std::uint8_t>(node, "status").value_or(0);
    return reading;
  }

  void ReadAffinity(const Node& node) {
    ExpectAttributes(node, {"available", "mask", "readable", "settable", "currentCpu"});
    ExpectNoChildren(node);
    // The fallbacks are the script's present values: the struct's defaults at first, and whatever
    // an earlier <affinity> set when the element is repeated. Only currentCpu is set anew each
    // time and becomes empty without its attribute.
    AffinityScript& affinity = script_.affinity;
    affinity.available = Flag(node, "available", affinity.available);
    affinity.mask = OptionalNumber<std::uint32_t>(node, "mask").value_or(affinity.mask);
    affinity.readable = Flag(node, "readable", affinity.readable);
    affinity.settable = Flag(node, "settable", affinity.settable);
    affinity.currentCpu = OptionalNumber<int>(node, "currentCpu");
  }

  // `<package id="1" processors="4-7 12-15"/>`: single numbers and ranges, as the kernel writes
  // processor lists. A processor belongs to one package only.
  void ReadPackage(const Node& node) {
    ExpectAttributes(node, {"id", "processors"});
    ExpectNoChildren(node);
    const auto id = RequiredNumber<std::int32_t>(node, "id");
    // The id is parsed as a signed number, so "-1" gets through RequiredNumber and has to be
    // refused here.
    if (id < 0) FailAttribute(node, "id", "out of range");
    std::istringstream items(RequiredText(node, "processors"));
    bool any = false;
    for (std::string item; items >> item;) {
      any = true;
      const auto [first, last] = ProcessorRange(node, item);
      // ProcessorRange caps the last number at 1023, so the counter cannot wrap round and the loop
      // ends.
      for (std::uint32_t processor = first; processor <= last; ++processor) {
        // emplace leaves an existing entry alone and reports it, which catches overlaps between
        // packages as well as within one list, such as "4-7 6".
        if (!script_.packageOf.emplace(processor, id).second) {
          FailAttribute(node, "processors",
                        "processor " + std::to_string(processor) + " is in a package already");
        }
      }
    }
    if (!any) FailAttribute(node, "processors", "no processors");
  }

  // `<routineFault processor="5" every="4"/>`: the instruction test fails on every fourth try on
  // processor 5, so hosts can be tested against a package that fails now and then on one of its
  // processors.
  void ReadRoutineFault(const Node& node) {
    ExpectAttributes(node, {"processor", "every"});
    ExpectNoChildren(node);
    const auto processor = RequiredNumber<std::uint32_t>(node, "processor");
    // Without the attribute every try fails. Zero is refused because the count of tries per
    // failure starts at 1.
    const auto every = OptionalNumber<std::uint32_t>(node, "every").value_or(1);
    if (every == 0) FailAttribute(node, "every", "out of range");
    script_.routineFaults[processor] = every;
  }

  std::pair<std::uint32_t, std::uint32_t> ProcessorRange(const Node& node,
                                                         const std::string& item) const {
    constexpr std::uint32_t kMaxProcessor = 1023;  // the kernel's affinity set
    // The search starts at the second character, so a leading minus stays with the first number
    // and is refused there. "4-7" splits into 4 and 7; "4" has no dash and becomes the range 4 to
    // 4.
    const auto dash = item.find('-', 1);
    std::string fault;
    const auto first = ParseNumber<std::uint32_t>(item.substr(0, dash), fault);
    const auto last = dash == std::string::npos
                          ? first
                          : ParseNumber<std::uint32_t>(item.substr(dash + 1), fault);
    // A successful parse leaves the fault text untouched, so the reason survives when only the
    // first number is bad.
    if (!first || !last) FailAttribute(node, "processors", item + " is " + fault);
    // The first number needs no limit of its own, as it may not exceed the last.
    if (*last < *first || *last > kMaxProcessor) {
      FailAttribute(node, "processors", item + " is out of range");
    }
    return {*first, *last};
  }

  void ReadAccess(const Node& node) {
    static const std::pair<const char*, dvmHardware> kHardware[] = {
        {"msr", dvmHardware::msr},
        {"ioPorts", dvmHardware::ioPorts},
        {"cmosClock", dvmHardware::cmosClock},
        {"cpufreq", dvmHardware::cpufreq},
        {"healthSensors", dvmHardware::healthSensors},
    };
    ExpectAttributes(node, {"hardware", "package", "present", "permitted", "checked"});
    ExpectNoChildren(node);
    const std::string name = RequiredText(node, "hardware");
    AccessScript access;
    const auto known = std::find_if(std::begin(kHardware), std::end(kHardware),
                                    [&](const auto& entry) { return name == entry.first; });
    if (known == std::end(kHardware)) {
      // The message lists the names by hand, so it has to change along with kHardware.
      FailAttribute(node, "hardware", "not msr, ioPorts, cmosClock, cpufreq or healthSensors");
    }
    access.hardware = known->second;
    access.package = OptionalNumber<std::uint32_t>(node, "package");
    // All three flags default to true, so an entry describes full access except where it says
    // otherwise.
    access.present = Flag(node, "present", true);
    access.permitted = Flag(node, "permitted", true);
    access.checked = Flag(node, "checked", true);
    script_.access.push_back(access);
  }

  const std::string path_;
  // Kept unchanged after loading, as LineAt counts its newlines.
  std::string text_;
  pugi::xml_document document_;
  PlatformScript script_;
};

}  // namespace

// The bus starts at bit 16, the device at 11, the function at 8 and the register at 0: bus 0,
// device 31, function 3, register 0x40 give 0xFB40. Nothing is masked, so a device above 31 or a
// function above 7 would run into the next field; callers have to keep to those ranges.
std::uint32_t PciKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t reg) {
  return std::uint32_t{bus} << 16 | std::uint32_t{device} << 11 | std::uint32_t{function} << 8 |
         reg;
}

PlatformScript ReadPlatformScript(const std::string& path) { return ScriptReader(path).Read(); }

}  // namespace qvs
