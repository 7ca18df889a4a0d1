// A reply of the component, parsed. Any root name is accepted: a component restored from a state
// file may answer with an unnamed root.
#pragma once

#include <pugixml.hpp>
#include <string>

namespace qvsdiag {

class Reply {
 public:
  // Throws ComponentError when the text is not XML.
  explicit Reply(const std::string& text);

  pugi::xml_node Root() const { return document_.document_element(); }
  bool IsError() const;

 private:
  pugi::xml_document document_;
};

// "error: <text> (<detail>)" for an error element, with its key in brackets when the text is a
// translation of it.
std::string ErrorLine(pugi::xml_node error);

}  // namespace qvsdiag
