#include "Reply.h"

#include "ComponentError.h"
#include "Table.h"
#include "Text.h"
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
  // The text stands after qvsdiag's own "error: ", which brings the one blank the line needs; the
  // detail is shown as the component gave it.
  const std::string text = Trimmed(error.text().get());
  const std::string key = error.attribute(xml::key).value();
  const std::string detail = error.attribute(xml::detail).value();
  std::string line = _("error:") + std::string(" ") + (text.empty() ? key : text);
  if (!detail.empty()) line += " (" + detail + ")";
  if (!key.empty() && !text.empty() && key != Trimmed(text)) line += " [" + key + "]";
  return line;
}

}  // namespace qvsdiag
