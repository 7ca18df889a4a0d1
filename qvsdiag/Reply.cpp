#include "Reply.h"

#include "ComponentError.h"
#include "Table.h"
#include "Xml.h"

namespace qvsdiag {

Reply::Reply(const std::string& text) {
  const pugi::xml_parse_result parsed = document_.load_string(text.c_str());
  if (!parsed || !Root()) {
    throw ComponentError("the component's reply is not XML (" + std::string(parsed.description()) +
                         "): " + text);
  }
}

bool Reply::IsError() const { return std::string(Root().name()) == xml::error; }

std::string ErrorLine(pugi::xml_node error) {
  const std::string text = Trimmed(error.text().get());
  const std::string key = Trimmed(error.attribute(xml::key).value());
  const std::string detail = Trimmed(error.attribute(xml::detail).value());
  std::string line = "error: " + (text.empty() ? key : text);
  if (!detail.empty()) line += " (" + detail + ")";
  if (!key.empty() && !text.empty() && key != text) line += " [" + key + "]";
  return line;
}

}  // namespace qvsdiag
