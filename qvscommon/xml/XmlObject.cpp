/*
 * Moves a tree of XmlObject elements to and from XML text and a binary stream, and answers
 * searches on it. Text is parsed by pugixml and then copied into the tree by XmlTreeReader, so no
 * pugixml document outlives a call. In the other direction AppendTree builds a temporary document,
 * which is either serialised or queried with XPath. For XPath a map leads from the document's
 * nodes back to the objects, so callers get their own elements and not copies. Attribute names
 * stay unique within an element whichever way it is filled.
 */
#include "hostapi/XmlObject.h"

#include <algorithm>
#include <iterator>
#include <pugixml.hpp>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"

namespace {

// The name an element without one is written under when it cannot simply stand aside for its
// children (see docs/xml.md).
const char* const kUnnamedElement = "unnamed";

// Exact round trips: no whitespace or line-end normalisation, whitespace-only text kept when it is
// an element's only content.
constexpr unsigned int kParseFlags =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_ws_pcdata_single;
// Deeper trees would exhaust the stack of the recursive tree walks. The top element is level 1.
constexpr unsigned int kMaxNestingLevels = 512;
constexpr unsigned int kFormatFlags = pugi::format_raw | pugi::format_no_declaration;

using NodeMap = std::unordered_map<const void*, const XmlObject*>;

// An unnamed object with an attribute or content of its own has something to write, so it does not
// qualify.
bool StandsAsideForChildren(const XmlObject& object) {
  return object.name.empty() && object.GetAttributes().empty() && object.content.empty();
}

void AppendTree(const XmlObject& object, pugi::xml_node parent, NodeMap* nodes);

void AppendChildren(const XmlObject& object, pugi::xml_node node, NodeMap* nodes) {
  for (const XmlObject& child : object.GetChildren()) AppendTree(child, node, nodes);
}

void AppendTree(const XmlObject& object, pugi::xml_node parent, NodeMap* nodes) {
  // The top level cannot stand aside, since its children would become several top-level elements.
  // An unnamed object with children a and b is therefore written as one "unnamed" element around
  // both.
  const bool isRoot = parent.type() == pugi::node_document;
  if (!isRoot && StandsAsideForChildren(object)) {
    // The children go straight to the parent, and the object itself gets no entry in the map, so
    // an XPath search cannot return it.
    AppendChildren(object, parent, nodes);
    return;
  }
  pugi::xml_node node =
      parent.append_child(object.name.empty() ? kUnnamedElement : object.name.c_str());
  // The key is the address of pugixml's own node, which stays the same while the document lives.
  if (nodes) (*nodes)[node.internal_object()] = &object;
  for (const auto& [attribute, value] : object.GetAttributes()) {
    node.append_attribute(attribute.c_str()).set_value(value.c_str());
  }
  if (!object.content.empty())
    node.append_child(pugi::node_pcdata).set_value(object.content.c_str());
  AppendChildren(object, node, nodes);
}

std::pair<int, int> LineAndColumn(const std::string& text, std::ptrdiff_t offset) {
  int line = 1;
  int column = 1;
  for (std::ptrdiff_t i = 0; i < offset && i < static_cast<std::ptrdiff_t>(text.size()); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

[[noreturn]] void RaiseMalformed(const std::string& text, const std::string& what,
                                 std::ptrdiff_t offset) {
  const auto [line, column] = LineAndColumn(text, offset);
  throw QvsError("Malformed XML", strprintf("line %d, column %d: %s", line, column, what.c_str()));
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

// A document mirroring an XmlObject tree, with the way back from each node to its object.
struct MirrorDocument {
  // The document and the map are already constructed when this body runs, although they are
  // declared below it. The map points into the tree given here, which must outlive the mirror and
  // stay unchanged while it is used.
  explicit MirrorDocument(const XmlObject& root) { AppendTree(root, document, &nodes); }
  pugi::xml_node Root() const { return document.document_element(); }
  pugi::xml_document document;
  NodeMap nodes;
};

std::string StringValue(const pugi::xpath_node& selected) {
  if (selected.attribute()) return selected.attribute().value();
  // The string value of an element joins the text of all its descendants, not just its own. The
  // query is compiled once and reused.
  static const pugi::xpath_query stringOf("string(.)");
  return stringOf.evaluate_string(selected.node());
}

// The width must match ReadCount, or everything after the count is read from the wrong place.
void WriteCount(optstream& out, std::size_t count) {
  const std::uint32_t value = static_cast<std::uint32_t>(count);
  out.WriteRaw(&value, sizeof value);
}

std::uint32_t ReadCount(iptstream& in) {
  std::uint32_t value = 0;
  in.ReadRaw(&value, sizeof value);
  return value;
}

}  // namespace

// Bulk reads keep the first of duplicate attributes. An element with few attributes is searched
// directly; beyond that one hash lookup each, where a search would make a hostile input with many
// attributes quadratic.
struct XmlTreeReader {
  // At the limit, 16 attributes cost at most 120 name comparisons and no set has to be allocated.
  static constexpr std::size_t kDirectSearchLimit = 16;

  // Pass the same set for all attributes of one element. The name is copied into the set first,
  // which leaves the original free to be moved into the list.
  static void AppendAttribute(XmlObject& object, std::unordered_set<std::string>& seen,
                              std::string attribute, std::string value) {
    if (seen.insert(attribute).second) {
      object.attributes_.emplace_back(std::move(attribute), std::move(value));
    }
  }

  static void ReadAttributes(const pugi::xml_node& node, XmlObject& object) {
    const auto all = node.attributes();
    const auto count = static_cast<std::size_t>(std::distance(all.begin(), all.end()));
    object.attributes_.reserve(count);
    if (count <= kDirectSearchLimit) {
      for (const pugi::xml_attribute& attribute : all) {
        const std::string_view name = attribute.name();
        const auto sameName = [name](const XmlObject::Attribute& kept) {
          return kept.first == name;
        };
        if (std::none_of(object.attributes_.begin(), object.attributes_.end(), sameName)) {
          object.attributes_.emplace_back(attribute.name(), attribute.value());
        }
      }
      return;
    }
    std::unordered_set<std::string> seen;
    seen.reserve(count);
    for (const pugi::xml_attribute& attribute : all) {
      AppendAttribute(object, seen, attribute.name(), attribute.value());
    }
  }

  static void Read(const std::string& text, const pugi::xml_node& node, XmlObject& object,
                   unsigned int level) {
    // The check precedes any copying at this level, so the recursion stops at level 513 at the
    // latest.
    if (level > kMaxNestingLevels) {
      RaiseMalformed(text, "elements nested too deeply", node.offset_debug());
    }
    object.name = node.name();
    ReadAttributes(node, object);
    for (const pugi::xml_node& child : node.children()) {
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        // Pieces of text are joined and their place among the children is not kept: <a>x<b/>y</a>
        // gets the content "xy" and is written back as <a>xy<b/></a>.
        object.content += child.value();
      } else if (child.type() == pugi::node_element) {
        // The child is added empty and filled in place, which spares copying its subtree. Nothing
        // else is added to this list until the call returns, so the reference stays valid.
        object.children_.emplace_back();
        Read(text, child, object.children_.back(), level + 1);
      }
    }
  }
};

namespace {
Persistent* CreateXmlObject() { return new XmlObject; }
// The comma expression gives the constant a value, so that registration runs during static
// initialisation. The name is the one GetRealClassName returns.
const bool xmlObjectRegistered =
    (PersistentClassRegistry::RegisterPersistentClass({"XmlObject", &CreateXmlObject, 0}), true);
}  // namespace

XmlObject::XmlObject() = default;

XmlObject::XmlObject(const std::string& xmlText) {
  pugi::xml_document document;
  const pugi::xml_parse_result result =
      document.load_buffer(xmlText.data(), xmlText.size(), kParseFlags, pugi::encoding_utf8);
  if (!result) RaiseMalformed(xmlText, result.description(), result.offset);
  const pugi::xml_node root = document.document_element();
  // pugixml accepts several top-level elements, so they are rejected here. The search can begin
  // after the root because that is the first element.
  for (pugi::xml_node node = root.next_sibling(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_element) {
      RaiseMalformed(xmlText, "more than one top-level element", node.offset_debug());
    }
  }
  XmlTreeReader::Read(xmlText, root, *this, 1);
}

XmlObject::XmlObject(const XmlObject& other) = default;
XmlObject& XmlObject::operator=(const XmlObject& other) = default;
XmlObject::~XmlObject() = default;

// An existing attribute keeps its position and takes the new value, whereas the bulk reads let the
// first value win.
void XmlObject::SetAttribute(const std::string& attribute, const std::string& value) {
  for (Attribute& existing : attributes_) {
    if (existing.first == attribute) {
      existing.second = value;
      return;
    }
  }
  attributes_.emplace_back(attribute, value);
}

void XmlObject::SetAttribute(const std::string& attribute, const char* value) {
  SetAttribute(attribute, std::string(value ? value : ""));
}

std::string XmlObject::FormatNumber(long long value, bool isSigned, std::size_t size, int base) {
  // The mask cuts a sign-extended value back to its original size: -1 from a two-byte type gives
  // ffff in base 16. The size test avoids a shift by 64 bits, which is undefined. Signed decimals
  // use the unmasked value, so -1 stays "-1".
  const unsigned long long mask =
      size >= sizeof(unsigned long long) ? ~0ULL : (1ULL << (size * 8)) - 1;
  const unsigned long long bits = static_cast<unsigned long long>(value) & mask;
  switch (base) {
    case 8:
      return strprintf("%llo", bits);
    case 16:
      return strprintf("%llx", bits);
    default:
      return isSigned ? strprintf("%lld", value) : strprintf("%llu", bits);
  }
}

std::string XmlObject::GetAttributeValue(const std::string& attribute,
                                         const std::string& fallback) const {
  for (const Attribute& existing : attributes_) {
    // An attribute that is present but empty returns the empty text, not the fallback.
    if (existing.first == attribute) return existing.second;
  }
  return fallback;
}

bool XmlObject::HasAttribute(const std::string& attribute) const {
  for (const Attribute& existing : attributes_) {
    if (existing.first == attribute) return true;
  }
  return false;
}

void XmlObject::RemoveAttribute(const std::string& attribute) {
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it) {
    if (it->first == attribute) {
      attributes_.erase(it);
      return;
    }
  }
}

// The child is copied, so later changes must go through the returned reference; changes to the
// argument do not reach the tree.
XmlObject& XmlObject::AddObject(const XmlObject& child) {
  children_.push_back(child);
  return children_.back();
}

XmlObject* XmlObject::FindFirstMatch(const std::string& elementName,
                                     const std::string& withContent) {
  // This object is tested before its children, so the first match in document order wins. Empty
  // withContent accepts any content and therefore cannot be used to look for an empty element.
  if (name == elementName && (withContent.empty() || content == withContent)) return this;
  for (XmlObject& child : children_) {
    if (XmlObject* found = child.FindFirstMatch(elementName, withContent)) return found;
  }
  return nullptr;
}

std::vector<XmlObject*> XmlObject::FindObjects(const std::string& elementName) {
  std::vector<XmlObject*> found;
  for (XmlObject& child : children_) {
    if (child.name == elementName) found.push_back(&child);
    // Matches inside a match are returned as well, after it. Unlike FindFirstMatch, this search
    // leaves out the object it is called on.
    std::vector<XmlObject*> below = child.FindObjects(elementName);
    found.insert(found.end(), below.begin(), below.end());
  }
  return found;
}

std::vector<XmlObject*> XmlObject::FindMatchingObjects(const std::string& xpath,
                                                       const std::string&) {
  const MirrorDocument mirror(*this);
  pugi::xpath_node_set selected;
  try {
    // Relative paths start at this object's own element. An expression that yields a number or
    // text, such as count(*), raises the same error as a malformed one.
    selected = mirror.Root().select_nodes(xpath.c_str());
  } catch (const pugi::xpath_exception& error) {
    throw QvsError("Invalid XPath expression", xpath + ": " + error.what());
  }
  std::vector<XmlObject*> found;
  for (const pugi::xpath_node& node : selected) {
    auto it = mirror.nodes.find(node.node().internal_object());
    // Selected attributes and text nodes have no object of their own and are dropped without an
    // error.
    if (!node.attribute() && it != mirror.nodes.end()) {
      found.push_back(const_cast<XmlObject*>(it->second));
    }
  }
  return found;
}

std::string XmlObject::GetXpathValue(const std::string& xpath, const std::string& fallback) const {
  const MirrorDocument mirror(*this);
  try {
    const pugi::xpath_query query(xpath.c_str());
    // A number, text or boolean is returned as text: count(property) over three properties gives
    // "3". The fallback serves an empty node set or a bad expression, so an element found empty
    // still gives the empty text.
    if (query.return_type() != pugi::xpath_type_node_set) {
      return query.evaluate_string(mirror.Root());
    }
    const pugi::xpath_node_set selected = query.evaluate_node_set(mirror.Root());
    if (selected.empty()) return fallback;
    return StringValue(selected.first());
  } catch (const pugi::xpath_exception&) {
    return fallback;
  }
}

std::string XmlObject::GetProperty(const std::string& propertyName,
                                   const std::string& fallback) const {
  for (const XmlObject& child : children_) {
    if (child.name == xmldef::property && child.GetAttributeValue(xmldef::name) == propertyName) {
      // The search ends at the first property of that name, even if it has no value attribute and
      // the fallback is returned. Deeper levels are not searched.
      return child.GetAttributeValue(xmldef::value, fallback);
    }
  }
  return fallback;
}

void XmlObject::AddProperty(const std::string& propertyName, const std::string& caption,
                            const std::string& value, bool techDetail) {
  XmlObject property;
  property.name = xmldef::property;
  property.SetAttribute(xmldef::name, propertyName);
  property.SetAttribute(xmldef::caption, caption);
  property.SetAttribute(xmldef::value, value);
  if (techDetail) property.SetAttribute(xmldef::techDetail, "1");
  // A property of the same name is not replaced: the new one is appended, and GetProperty goes on
  // returning the earlier one.
  children_.push_back(std::move(property));
}

std::string XmlObject::GetXmlString() const {
  pugi::xml_document document;
  // Serialising needs no way back to the objects, so no map is filled.
  AppendTree(*this, document, nullptr);
  std::string text;
  StringWriter writer(text);
  document.save(writer, "", kFormatFlags, pugi::encoding_utf8);
  return text;
}

void XmlObject::ReadAndWrite(ptstream& stream, direction dir, unsigned int) {
  if (dir == reading) {
    auto& in = static_cast<iptstream&>(stream);
    // Everything is read into a separate object first, so this one keeps its old state if a read
    // throws. The order of the fields must mirror the writing branch below.
    XmlObject fresh;
    in.ReadString(fresh.name);
    in.ReadString(fresh.content);
    std::unordered_set<std::string> seen;
    for (std::uint32_t n = ReadCount(in); n > 0; --n) {
      std::string attribute = in.ReadString();
      std::string value = in.ReadString();
      XmlTreeReader::AppendAttribute(fresh, seen, std::move(attribute), std::move(value));
    }
    for (std::uint32_t n = ReadCount(in); n > 0; --n) {
      fresh.children_.emplace_back();
      in >> fresh.children_.back();
    }
    *this = std::move(fresh);
    return;
  }
  auto& out = static_cast<optstream&>(stream);
  out.WriteString(name);
  out.WriteString(content);
  WriteCount(out, attributes_.size());
  for (const auto& [attribute, value] : attributes_) {
    out.WriteString(attribute);
    out.WriteString(value);
  }
  WriteCount(out, children_.size());
  for (const XmlObject& child : children_) out << child;
}

void XmlObject::CopyFromPointer(Persistent const* other) {
  auto* source = dynamic_cast<const XmlObject*>(other);
  // A null pointer or an object of another class leaves this one unchanged, as does copying from
  // itself.
  if (source && source != this) *this = *source;
}

std::string XmlObject::GetRealClassName() const { return "XmlObject"; }

// The copy includes the whole subtree, and the caller owns it.
Persistent* XmlObject::CreateCopy() const { return new XmlObject(*this); }
