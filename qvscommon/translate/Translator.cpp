#include "hostapi/Translator.h"

#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// gettext searches its catalogs afresh on every call, which costs more than all else an
// identification does per device. Texts once looked up are kept for the language settings they
// were looked up under; the bound keeps texts that are not the catalogs' own from piling up.
constexpr std::size_t kMaxRememberedTexts = 4096;

struct Catalogs {
  std::mutex mutex;
  std::string root;
  std::vector<std::string> domains;
  std::string rememberedFor;
  std::unordered_map<std::string, std::string> remembered;
};

// What gettext chooses the language by: the process's message locale and LANGUAGE.
std::string LanguageSettings() {
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  const char* language = std::getenv("LANGUAGE");
  return std::string(messages ? messages : "") + '\n' + (language ? language : "");
}

std::string LookUp(const Catalogs& catalogs, const std::string& text) {
  for (const std::string& domain : catalogs.domains) {
    const char* translated = dgettext(domain.c_str(), text.c_str());
    if (translated != text.c_str() && text != translated) return translated;
  }
  return text;
}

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
  catalogs.remembered.clear();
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
  catalogs.remembered.clear();
  if (!catalogs.root.empty()) Bind(name, catalogs.root);
}

std::string Translate(const std::string& text) {
  // gettext answers the empty text with the catalog header.
  if (text.empty()) return text;
  Catalogs& catalogs = TheCatalogs();
  std::lock_guard<std::mutex> lock(catalogs.mutex);
  // Without a catalog root nothing was bound, and the system's catalogs are not ours to use.
  if (catalogs.root.empty()) return text;
  // A thread with a locale of its own may see another language than the process.
  if (uselocale(nullptr) != LC_GLOBAL_LOCALE) return LookUp(catalogs, text);
  std::string settings = LanguageSettings();
  if (settings != catalogs.rememberedFor) {
    catalogs.remembered.clear();
    catalogs.rememberedFor = std::move(settings);
  }
  const auto found = catalogs.remembered.find(text);
  if (found != catalogs.remembered.end()) return found->second;
  std::string translated = LookUp(catalogs, text);
  if (catalogs.remembered.size() >= kMaxRememberedTexts) catalogs.remembered.clear();
  catalogs.remembered.emplace(text, translated);
  return translated;
}
