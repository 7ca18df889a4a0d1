// Translation through the shipped German catalog in a non-C locale: catalogs tried in order, an
// untranslated text unchanged.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "hostapi/QvsError.h"
#include "hostapi/Translator.h"
#include "hostapi/XmlObject.h"

namespace {

TEST(Translator, TranslatesThroughTheCatalogsInOrder) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  setenv("LANGUAGE", "de", 1);

  TranslatorAddCatalog("velmo");
  EXPECT_EQ(Translate("Success"), "Success") << "no catalog root yet";

  TranslatorInitialize(QVS_LOCALE_DIR, true);
  TranslatorAddCatalog("absent");
  TranslatorAddCatalog("velmo");
  EXPECT_EQ(Translate("Success"), "Erfolg");
  EXPECT_EQ(Translate("Device Discovered"), "Gerät erkannt");
  EXPECT_EQ(Translate("No such text"), "No such text");
  EXPECT_EQ(Translate(""), "");
  EXPECT_EQ(XmlObject(QvsError("Error").GetXml()).content, "Fehler");
  EXPECT_EQ(XmlObject(QvsError("Error").GetXml()).GetAttributeValue("key"), "Error");

  TranslatorInitialize(QVS_LOCALE_DIR, true);
  EXPECT_EQ(Translate("Success"), "Success") << "catalogs were reset";
}

// Translations are remembered; a change of the catalogs or of the locale of the process must still
// show at once.
TEST(Translator, FollowsEveryChangeOfLocaleAndCatalogs) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  setenv("LANGUAGE", "de", 1);
  TranslatorInitialize(QVS_LOCALE_DIR, true);
  EXPECT_EQ(Translate("Success"), "Success") << "no catalog yet";
  TranslatorAddCatalog("velmo");
  EXPECT_EQ(Translate("Success"), "Erfolg");
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  EXPECT_EQ(Translate("Success"), "Success") << "the C locale translates nothing";
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_EQ(Translate("Success"), "Erfolg");
  TranslatorInitialize(QVS_LOCALE_DIR, true);
  EXPECT_EQ(Translate("Success"), "Success") << "catalogs were reset";
}

}  // namespace
