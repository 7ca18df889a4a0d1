/*
 * Defines the string constants of two namespaces by including name lists whose entries the macros
 * here expand into definitions.
 */
#include "hostapi/xmldef.h"

namespace xmldef {
#define QVS_XMLDEF(constant) const char* const constant = #constant;
#define QVS_XMLDEF_X(constant, text) const char* const constant = text;
#include "hostapi/xmldef_names.inc"
}  // namespace xmldef

namespace smbdef {
#define QVS_SMBDEF(constant) const char* const constant = #constant;
#include "hostapi/smbdef_names.inc"
}  // namespace smbdef
