// qvsdiag's own texts in the user's language, from the catalog domain "qvsdiag"
// (po/LANGUAGE/qvsdiag.po). Only what is shown to a person is translated: JSON, JUnit and the
// words of the command line stay as they are.
#pragma once

#include <optional>
#include <string>

namespace qvsdiag {

// Reads the catalogs from `directory` (LANGUAGE/LC_MESSAGES/qvsdiag.mo); without one the texts
// stay English.
void InitializeTexts(const std::optional<std::string>& directory);

// The translation of `text`, or `text`.
const char* _(const char* text);
std::string _(const std::string& text);

// Marks a text that is translated later, where it is shown, so that the catalog tools find it.
#define N_(text) text

// A verdict or state as shown ("passed" reads "bestanden" in German).
std::string VerdictText(const std::string& verdict);

}  // namespace qvsdiag
