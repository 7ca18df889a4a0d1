// The XML qvsdiag speaks. The host's names come from the shared name list, defined here as plain
// constants so that talking to the component needs no host library.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qvsdiag::xml {

#define QVS_XMLDEF(constant) inline constexpr const char* constant = #constant;
#define QVS_XMLDEF_X(constant, text) inline constexpr const char* constant = text;
#include "hostapi/xmldef_names.inc"
#undef QVS_XMLDEF
#undef QVS_XMLDEF_X

// Names of the component's own vocabulary that the shared list does not hold.
inline constexpr const char* diagEvent = "diagEvent";
inline constexpr const char* diagVersion = "diagVersion";
inline constexpr const char* getDiagVersion = "getDiagVersion";
inline constexpr const char* persistentFilename = "persistentFilename";
inline constexpr const char* debugEnabled = "debugEnabled";
// A run command's ask that a failure name the processor its failing work ran on.
inline constexpr const char* attribution = "attribution";

}  // namespace qvsdiag::xml

namespace qvsdiag {

// An attribute name qvsdiag may write: ASCII letters, digits, '_', '-' and '.', not starting with
// a digit, '-' or '.'.
bool IsXmlName(const std::string& name);

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One element with the attributes in order, every value escaped. Names must be valid XML names.
std::string ElementText(const std::string& name, const Attributes& attributes);

// True when `text` is XML whose root is an error element.
bool IsErrorReply(const std::string& text);

// The attributes of a run command that qvsdiag sets itself.
bool IsRunCommandAttribute(const std::string& name);

}  // namespace qvsdiag
