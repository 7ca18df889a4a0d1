/*
 * Turns an error or warning into the XML element a host receives. Errors and warnings share one
 * helper that fills in code, key, detail and content; errors then add help and a cross-reference
 * when these are set. The message text serves as both the key and the input of the code, so
 * rewording a message changes both for hosts.
 */
#include "hostapi/QvsError.h"

#include <cstdint>

#include "hostapi/Translator.h"
#include "hostapi/Utilities.h"
#include "hostapi/XmlObject.h"
#include "hostapi/xmldef.h"

namespace {

// The element layout is documented in docs/errors.md: hosts parse it, so it stays as it is.
XmlObject MessageElement(const char* elementName, const std::string& text,
                         const std::string& detail) {
  XmlObject element;
  element.name = elementName;
  // Hashes the text before translation and leaves the detail out, so one message keeps one code
  // whatever its detail.
  element.SetAttribute(xmldef::errorCode, QvsError::ErrorCode(text));
  element.SetAttribute(xmldef::key, text);
  element.SetAttribute(xmldef::detail, detail);
  element.content = Translate(text);
  return element;
}

}  // namespace

QvsError::QvsError(const std::string& text, const std::string& detail, const std::string& help)
    : text_(text), detail_(detail), help_(help) {}

QvsError::QvsError(const QvsError& other) = default;
QvsError& QvsError::operator=(const QvsError& other) = default;
QvsError::~QvsError() = default;

void QvsError::CrossReference(const std::string& referenceClass, const std::string& referenceName) {
  referenceClass_ = referenceClass;
  referenceName_ = referenceName;
}

std::string QvsError::GetXml() const {
  XmlObject element = MessageElement(xmldef::error, text_, detail_);
  if (!help_.empty()) element.SetAttribute(xmldef::help, help_);
  // One non-empty half is enough to write both attributes, so either may appear empty.
  if (!referenceClass_.empty() || !referenceName_.empty()) {
    element.SetAttribute(xmldef::referenceClass, referenceClass_);
    element.SetAttribute(xmldef::referenceName, referenceName_);
  }
  return element.GetXmlString();
}

// The pointer is into text_, so it lasts no longer than this object and its current text.
const char* QvsError::what() const noexcept { return text_.c_str(); }

std::string QvsError::ErrorCode(const std::string& text) {
  // FNV-1a: the same text gives the same code in every build and on every machine.
  std::uint32_t hash = 2166136261u;
  // Unsigned, since a sign-extended byte above 0x7F would flip the upper hash bits too. Empty text
  // skips the loop and gives 811C9DC5.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return strprintf("%08X", static_cast<unsigned int>(hash));
}

FrontendError::FrontendError(const std::string& text, const std::string& detail)
    : QvsError(text, detail, "") {}

FrontendError::~FrontendError() = default;

QvsWarning::QvsWarning(const std::string& text, const std::string& detail)
    : text_(text), detail_(detail) {}

std::string QvsWarning::GetXml() const {
  return MessageElement(xmldef::warning, text_, detail_).GetXmlString();
}
