#include "Text.h"

#include <libintl.h>

namespace qvsdiag {

namespace {

constexpr const char* kDomain = "qvsdiag";

// The verdicts and states a result can show, for the catalog tools.
[[maybe_unused]] const char* const kVerdicts[] = {N_("passed"),  N_("failed"),  N_("canceled"),
                                                  N_("blocked"), N_("skipped"), N_("running")};

}  // namespace

void InitializeTexts(const std::optional<std::string>& directory) {
  if (!directory) return;
  bindtextdomain(kDomain, directory->c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* _(const char* text) { return dgettext(kDomain, text); }

std::string _(const std::string& text) { return text.empty() ? text : _(text.c_str()); }

std::string VerdictText(const std::string& verdict) { return _(verdict); }

}  // namespace qvsdiag
