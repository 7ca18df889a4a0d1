// Translation of user-facing texts through GNU gettext message catalogs.
#pragma once

#include <string>

#include "hostapi/qvsapi.h"

// Sets the catalog root: catalogs are read from <path>/<language>/LC_MESSAGES/<name>.mo. The flag
// clears the catalogs added so far.
QVS_API void TranslatorInitialize(const std::string& path, bool resetCatalogs);
// Adds a text domain; domains are tried in the order they were added.
QVS_API void TranslatorAddCatalog(const std::string& name);
// The first translation found, or the text unchanged.
QVS_API std::string Translate(const std::string& text);

// Marks a text that reaches Translate later, where it is used (a caption kept in a table), so
// that the catalog tools find it. It is the text itself.
#define N_(text) text
