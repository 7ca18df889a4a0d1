/*
 * Builds and checks the small pieces of XML exchanged with the component, leaving escaping and
 * parsing to pugixml. ElementText does not check names, so a name from outside must pass IsXmlName
 * first.
 */
#include "Xml.h"

#include <cstring>
#include <pugixml.hpp>
#include <sstream>

namespace qvsdiag {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsNameCharacter(char c) {
  // strchr also finds the terminating null, so '\0' is ruled out first; otherwise a name with a
  // null inside would pass.
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || (c != '\0' && std::strchr("_-.", c));
}

}  // namespace

bool IsXmlName(const std::string& name) {
  if (name.empty() || !(IsAsciiLetter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

std::string ElementText(const std::string& name, const Attributes& attributes) {
  pugi::xml_document document;
  pugi::xml_node element = document.append_child(name.c_str());
  for (const auto& [attribute, value] : attributes) {
    element.append_attribute(attribute.c_str()) = value.c_str();
  }
  std::ostringstream text;
  // Raw format adds no indentation or line breaks, so the element stays on one line.
  element.print(text, "", pugi::format_raw);
  return text.str();
}

bool IsErrorReply(const std::string& text) {
  pugi::xml_document document;
  // Text that does not parse gives false, the same answer as a reply that is no error.
  return document.load_string(text.c_str()) &&
         std::string(document.document_element().name()) == xml::error;
}

bool IsRunCommandAttribute(const std::string& name) {
  return name == xml::device || name == xml::test || name == xml::component ||
         name == xml::attribution;
}

}  // namespace qvsdiag
