// A test's description for the catalogue: flag attributes in their order, the optional ones, the
// retries parameter, and parameters taking their values from the run command.
#include <gtest/gtest.h>

#include "framework/Parameter.h"
#include "framework/Test.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"

namespace {

// The smallest usable parameter: it keeps the text it is handed unchanged. The value starts as
// "unset" so that a test can tell an empty text handed over from no call at all.
class TextParameter : public Parameter {
 public:
  TextParameter(const std::string& name, const std::string& fallback)
      : Parameter(name, name + " caption", name + " description"), fallback_(fallback) {}
  void SetValue(const std::string& text) override { value = text; }
  std::string GetDefaultValue() const override { return fallback_; }
  std::string GetType() const override { return "string"; }
  void CopyFromPointer(Persistent const*) override {}
  std::string GetRealClassName() const override { return "TextParameter"; }
  Persistent* CreateCopy() const override { return new TextParameter(*this); }
  std::string value = "unset";

 private:
  std::string fallback_;
};

TEST(Description, PlainTestHasElevenZeroFlagsAndTheRetriesParameter) {
  CountingTest test(nullptr, 0, "speedTest");
  test.caption = "Speed";
  test.description = "Measures";
  const XmlObject element(test.GetXmlString());
  std::vector<std::string> names;
  for (const auto& [attribute, value] : element.GetAttributes()) {
    names.push_back(attribute);
    // The first three attributes are the texts set above. Those from the fourth on are flags, 14 -
    // 3 = 11 of them, and each must be 0 for a test that sets none.
    if (names.size() > 3) {
      EXPECT_EQ(value, "0") << attribute;
    }
  }
  // Comparing the whole list fixes the order too, and shows that the optional attributes are
  // absent when nothing asks for them.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "name", "caption", "description", "interactive", "requiresMedia",
                       "requiresEquipment", "quick", "complete", "requiresWindow", "localOnly",
                       "singleThread", "destructive", "romTest", "fieldtest"}));
  // Asserted because front() on an empty list would be undefined.
  ASSERT_EQ(element.GetChildren().size(), 1u);
  const std::vector<XmlObject::Attribute> retries = {
      {"name", "retries"},
      {"caption", "Retries"},
      {"description", "Number of retries if test fails"},
      {"type", "int"},
      {"min", "0"},
      {"max", "5"},
      {"defaultValue", "1"}};
  EXPECT_EQ(element.GetChildren().front().GetAttributes(), retries);
}

TEST(Description, OptionalAttributesAndRomTest) {
  CountingTest test(nullptr);
  test.runMeNow = true;
  test.disableUITime = 30;
  test.unavailableReason = "No driver";
  test.romTest = true;
  const XmlObject element(test.GetXmlString());
  EXPECT_EQ(element.GetAttributeValue(xmldef::romTest), "1");
  EXPECT_EQ(element.GetAttributeValue(xmldef::runMeNow), "1");
  EXPECT_EQ(element.GetAttributeValue(xmldef::disableUITime), "30");
  EXPECT_EQ(element.GetAttributeValue(xmldef::unavailable), "No driver");
  EXPECT_TRUE(element.GetChildren().empty()) << "no retries parameter for a ROM test";

  // A negative time means that none is set, so the attribute is left out rather than written as
  // -1.
  test.disableUITime = -1;
  EXPECT_FALSE(XmlObject(test.GetXmlString()).HasAttribute(xmldef::disableUITime));
}

TEST(Description, DeclaredParametersFollowRetriesAndTakeCommandValues) {
  // The test is given the addresses of these locals. Declaring them before it makes them outlive
  // it, since locals are destroyed in reverse order.
  TextParameter percent("percentError", "5");
  TextParameter other("other", "x");
  CountingTest test(nullptr);
  test.AddParameter(&percent);
  test.AddParameter(&other);
  const XmlObject element(test.GetXmlString());
  ASSERT_EQ(element.GetChildren().size(), 3u);
  // The retries parameter comes first, so the first declared one is the second child.
  const XmlObject& declared = *std::next(element.GetChildren().begin());
  // Type and default come from the parameter's own overrides. Unlike retries, a text parameter has
  // no min or max.
  const std::vector<XmlObject::Attribute> expected = {{"name", "percentError"},
                                                      {"caption", "percentError caption"},
                                                      {"description", "percentError description"},
                                                      {"type", "string"},
                                                      {"defaultValue", "5"}};
  EXPECT_EQ(declared.GetAttributes(), expected);

  // Values are matched by parameter name. The attribute "unrelated" belongs to no parameter and
  // has no effect, while "other" is missing from the command and receives "", not its default "x".
  test.parameters.Parse(XmlObject("<runTest percentError='12' unrelated='1'/>"));
  EXPECT_EQ(percent.value, "12");
  EXPECT_EQ(other.value, "") << "a missing attribute hands over the empty text";
}

}  // namespace
