// Error objects: the error element hosts parse (docs/errors.md), stable codes, cross-references.
#include <gtest/gtest.h>

#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"

namespace {

// The attributes are compared as one ordered list, so their order is part of the check. The
// content equals the text only while no translation catalog is loaded: with one, the content is
// translated and the key stays as it was given.
TEST(QvsError, ElementCarriesCodeKeyDetailReferencesAndText) {
  QvsError error("Device not found", "PHYSICALCPU7");
  error.CrossReference("frontEnd", "frontEnd");
  const XmlObject element(error.GetXml());
  EXPECT_EQ(element.name, "error");
  const std::vector<XmlObject::Attribute> expected = {
      {"errorCode", QvsError::ErrorCode("Device not found")},
      {"key", "Device not found"},
      {"detail", "PHYSICALCPU7"},
      {"referenceClass", "frontEnd"},
      {"referenceName", "frontEnd"}};
  // The error code is computed from the text alone, so the detail "PHYSICALCPU7" has no influence
  // on it.
  EXPECT_EQ(element.GetAttributes(), expected);
  EXPECT_EQ(element.content, "Device not found");
}

// An option that was not given must leave no attribute at all. HasAttribute checks this, because
// it tells an absent attribute from an empty one.
TEST(QvsError, HelpAndReferencesOnlyWhenGiven) {
  const XmlObject plain(QvsError("Invalid Command", "foo").GetXml());
  EXPECT_FALSE(plain.HasAttribute("help"));
  EXPECT_FALSE(plain.HasAttribute("referenceClass"));
  const XmlObject helped(QvsError("Invalid Command", "", "check the name").GetXml());
  EXPECT_EQ(helped.GetAttributeValue("help"), "check the name");
}

TEST(QvsError, CodeIsStablePerTextAndDiffersBetweenTexts) {
  EXPECT_EQ(QvsError::ErrorCode("Invalid Command"), QvsError::ErrorCode("Invalid Command"));
  // The two texts differ only in the case of one letter, which must be enough to change the code.
  EXPECT_NE(QvsError::ErrorCode("Invalid Command"), QvsError::ErrorCode("Invalid command"));
  EXPECT_EQ(QvsError::ErrorCode("").size(), 8u);
  // Fixed value: a code that changed between builds would break hosts that match on it.
  EXPECT_EQ(QvsError::ErrorCode("a"), "E40C292C");
}

// The second call replaces both halves of the reference, so the copy says "CPU", not "ID".
TEST(QvsError, CopiesKeepEverythingAndLaterReferencesReplaceEarlierOnes) {
  QvsError error("Test not found", "speedTest");
  error.CrossReference("ID", "CPU");
  error.CrossReference("CPU", "speedTest");
  const QvsError copy(error);
  EXPECT_EQ(copy.GetXml(), error.GetXml());
  EXPECT_EQ(copy.GetReferenceClass(), "CPU");
  EXPECT_STREQ(copy.what(), "Test not found");
}

// Handlers for the base class must also catch the derived error; with one argument the detail
// stays empty.
TEST(QvsError, FrontendErrorIsCaughtAsQvsError) {
  try {
    throw FrontendError("Parameter outside acceptable range");
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Parameter outside acceptable range");
    EXPECT_EQ(error.GetDetail(), "");
  }
}

TEST(QvsWarning, ElementIsAWarningWithTheSameLayout) {
  const XmlObject element(QvsWarning("Not Implemented", "").GetXml());
  EXPECT_EQ(element.name, "warning");
  EXPECT_EQ(element.GetAttributeValue("key"), "Not Implemented");
  EXPECT_EQ(element.GetAttributeValue("errorCode"), QvsError::ErrorCode("Not Implemented"));
  EXPECT_EQ(element.content, "Not Implemented");
}

}  // namespace
