// The host's XML element: a name, text content, attributes in insertion order and child elements.
// Serialising is deterministic; see docs/xml.md for how an element without a name is written.
#pragma once

#include <list>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hostapi/Persistent.h"
#include "hostapi/qvsapi.h"

class QVS_API XmlObject : public Persistent {
 public:
  using Attribute = std::pair<std::string, std::string>;

  XmlObject();
  // Parses one element; malformed text raises a QvsError that says where the text broke.
  explicit XmlObject(const std::string& xmlText);
  XmlObject(const XmlObject& other);
  XmlObject& operator=(const XmlObject& other);
  ~XmlObject() override;

  std::string name;
  std::string content;

  // Sets an attribute; a new name is appended, an existing one keeps its place.
  void SetAttribute(const std::string& attribute, const std::string& value);
  void SetAttribute(const std::string& attribute, const char* value);
  // Numbers in base 8, 10 or 16 (without prefix; any other base writes decimal).
  template <typename Number, typename = std::enable_if_t<std::is_integral<Number>::value>>
  void SetAttribute(const std::string& attribute, Number value, int base = 10) {
    SetAttribute(attribute, FormatNumber(static_cast<long long>(value),
                                         std::is_signed<Number>::value, sizeof(Number), base));
  }
  std::string GetAttributeValue(const std::string& attribute,
                                const std::string& fallback = "") const;
  bool HasAttribute(const std::string& attribute) const;
  void RemoveAttribute(const std::string& attribute);
  const std::vector<Attribute>& GetAttributes() const { return attributes_; }

  // Appends a copy of the child and returns the copy.
  XmlObject& AddObject(const XmlObject& child);
  std::list<XmlObject>& GetChildren() { return children_; }
  const std::list<XmlObject>& GetChildren() const { return children_; }

  // The first element, this one or a descendant in document order, with the given name and, when
  // `content` is not empty, that text content; null when there is none.
  XmlObject* FindFirstMatch(const std::string& elementName, const std::string& withContent);
  // Every descendant (not this element) with the given name, in document order.
  std::vector<XmlObject*> FindObjects(const std::string& elementName);
  // The elements an XPath 1.0 expression selects, evaluated with this element as context node.
  std::vector<XmlObject*> FindMatchingObjects(const std::string& xpath,
                                              const std::string& unused = "");
  // The string value of what the expression selects first, or `fallback` when it selects nothing
  // or does not compile.
  std::string GetXpathValue(const std::string& xpath, const std::string& fallback) const;

  // Properties are children named xmldef::property with xmldef::name, xmldef::caption and
  // xmldef::value; GetProperty returns the value of the first one of that name.
  std::string GetProperty(const std::string& propertyName, const std::string& fallback = "") const;
  void AddProperty(const std::string& propertyName, const std::string& caption,
                   const std::string& value, bool techDetail);

  std::string GetXmlString() const;

  // Persistent
  void ReadAndWrite(ptstream& stream, direction dir, unsigned int version) override;
  void CopyFromPointer(Persistent const* other) override;
  std::string GetRealClassName() const override;
  Persistent* CreateCopy() const override;

 private:
  friend struct XmlTreeReader;
  static std::string FormatNumber(long long value, bool isSigned, std::size_t size, int base);

  std::vector<Attribute> attributes_;
  std::list<XmlObject> children_;
};
