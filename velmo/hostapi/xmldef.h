// Element and attribute names shared by the host and its components (xmldef::) and the names of the
// SMBIOS XML that dvmGetSmbiosInfo returns (smbdef::).
#pragma once

#include "hostapi/qvsapi.h"

namespace xmldef {
#define QVS_XMLDEF(constant) QVS_API extern const char* const constant;
#define QVS_XMLDEF_X(constant, text) QVS_API extern const char* const constant;
#include "hostapi/xmldef_names.inc"
#undef QVS_XMLDEF
#undef QVS_XMLDEF_X
}  // namespace xmldef

namespace smbdef {
#define QVS_SMBDEF(constant) QVS_API extern const char* const constant;
#include "hostapi/smbdef_names.inc"
#undef QVS_SMBDEF
}  // namespace smbdef
