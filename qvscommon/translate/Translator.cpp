#include "hostapi/Translator.h"

#include <libintl.h>

#include <mutex>
#include <vector>

namespace {

struct Catalogs {
  std::mutex mutex;
  std::string root;
  std::vector<std::string> domains;
};

Catalogs& TheCatalogs() {
  static Catalogs catalogs;
  return catalogs;
}

void Bind(const std::string& domain, const std::string& root) {
  bindtextdomain(domain.c_str(), root.c_str());
  bind_textdomain_codeset(domain.c_str(), "UTF-8");
}

}  // namespace

void TranslatorInitialize(const std::string& path, bool resetCatalogs) {
  Catalogs& catalogs = TheCatalogs();
  std::lock_guard<std::mutex> lock(catalogs.mutex);
  catalogs.root = path;
  if (resetCatalogs) catalogs.domains.clear();
  for (const std::string& domain : catalogs.domains) Bind(domain, path);
}

void TranslatorAddCatalog(const std::string& name) {
  Catalogs& catalogs = TheCatalogs();
  std::lock_guard<std::mutex> lock(catalogs.mutex);
  for (const std::string& domain : catalogs.domains) {
    if (domain == name) return;
  }
  catalogs.domains.push_back(name);
  if (!catalogs.root.empty()) Bind(name, catalogs.root);
}

std::string Translate(const std::string& text) {
  // gettext answers the empty text with the catalog header.
  if (text.empty()) return text;
  Catalogs& catalogs = TheCatalogs();
  std::lock_guard<std::mutex> lock(catalogs.mutex);
  // Without a catalog root nothing was bound, and the system's catalogs are not ours to use.
  if (catalogs.root.empty()) return text;
  for (const std::string& domain : catalogs.domains) {
    const char* translated = dgettext(domain.c_str(), text.c_str());
    if (translated != text.c_str() && text != translated) return translated;
  }
  return text;
}
