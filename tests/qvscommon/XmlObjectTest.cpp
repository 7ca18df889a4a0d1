// XmlObject: exact round trips of hostile texts, attribute order, number forms, where malformed
// text broke, the XPath forms the component relies on, and how elements without a name are written.
#include <gtest/gtest.h>

#include <sstream>

#include "hostapi/QvsError.h"
#include "hostapi/XmlObject.h"
#include "hostapi/xmldef.h"

namespace {

// The name has to be set through the field, because a string passed to the constructor is parsed
// as XML.
XmlObject Element(const std::string& name) {
  XmlObject element;
  element.name = name;
  return element;
}

// Each text goes through an attribute and through content, because XML treats them differently: a
// parser turns a raw line feed or tab in an attribute into a space, and a raw carriage return in
// content into a line feed. "&amp;" must come back as these five characters, not as "&". The last
// check requires that writing the parsed element again gives the same text.
TEST(XmlObject, HostileTextsRoundTripExactly) {
  const std::string texts[] = {
      "& < > \" '",
      "line one\nline two",
      "carriage\r\nreturn",
      "\ttab",
      "Größe € 日本",
      "  padded  ",
      " ",
      "]]> and <![CDATA[",
      "&amp; stays text",
      "\x01 control",
  };
  for (const std::string& text : texts) {
    XmlObject element = Element("probe");
    element.SetAttribute("a", text);
    element.content = text;
    const XmlObject back(element.GetXmlString());
    EXPECT_EQ(back.GetAttributeValue("a"), text) << element.GetXmlString();
    EXPECT_EQ(back.content, text) << element.GetXmlString();
    EXPECT_EQ(back.GetXmlString(), element.GetXmlString());
  }
}

TEST(XmlObject, AttributesKeepInsertionOrderAndPlace) {
  XmlObject element = Element("e");
  element.SetAttribute("zeta", "1");
  element.SetAttribute("alpha", "2");
  element.SetAttribute("mid", "3");
  // Setting an existing name replaces its value where it stands, so zeta stays first and is not
  // moved to the end.
  element.SetAttribute("zeta", "4");
  EXPECT_EQ(element.GetXmlString(), "<e zeta=\"4\" alpha=\"2\" mid=\"3\"/>");
  EXPECT_EQ(XmlObject(element.GetXmlString()).GetXmlString(), element.GetXmlString());
}

// Few attributes are searched directly, many through a set: both keep the first of each name.
TEST(XmlObject, ParsedDuplicateAttributesKeepTheFirstInPlace) {
  for (const int distinct : {3, 40}) {
    std::string text = "<e";
    std::string expected = "<e";
    for (int i = 0; i < distinct; ++i) {
      text += " a" + std::to_string(i) + "='first'";
      expected += " a" + std::to_string(i) + "=\"first\"";
    }
    // The repeats come in reverse order, so an implementation that moved or replaced attributes
    // would show up. With 3 names the input order is a0 a1 a2 a2 a1 a0, and only the first three
    // remain.
    for (int i = distinct - 1; i >= 0; --i) text += " a" + std::to_string(i) + "='second'";
    text += "/>";
    expected += "/>";
    const XmlObject parsed(text);
    EXPECT_EQ(parsed.GetAttributes().size(), static_cast<std::size_t>(distinct));
    EXPECT_EQ(parsed.GetXmlString(), expected) << distinct << " names";
  }
}

TEST(XmlObject, NumbersInBaseEightTenAndSixteen) {
  struct Case {
    long long value;
    int base;
    const char* expected;
  };
  // Base 3 is not supported and falls back to ten: 7 stays "7", where base 3 would give "21".
  const Case cases[] = {{255, 10, "255"}, {255, 16, "ff"}, {255, 8, "377"},
                        {-1, 10, "-1"},   {0, 16, "0"},    {7, 3, "7"}};
  for (const Case& c : cases) {
    XmlObject element = Element("n");
    element.SetAttribute("v", c.value, c.base);
    EXPECT_EQ(element.GetAttributeValue("v"), c.expected) << c.value << " base " << c.base;
  }
  XmlObject element = Element("n");
  // Negative numbers in base 16 are written in the width of their own type: an int of -1 gives
  // eight digits and a short of -2 gives four. Widening them to long long first would give
  // sixteen. The unsigned char is written as a number, not as a character.
  element.SetAttribute("int", -1, 16);
  element.SetAttribute("byte", static_cast<unsigned char>(200));
  element.SetAttribute("short", static_cast<short>(-2), 16);
  EXPECT_EQ(element.GetAttributeValue("int"), "ffffffff");
  EXPECT_EQ(element.GetAttributeValue("byte"), "200");
  EXPECT_EQ(element.GetAttributeValue("short"), "fffe");
}

TEST(XmlObject, MalformedTextSaysWhereItBroke) {
  struct Case {
    const char* text;
    const char* where;
  };
  // Columns count from 1: in "<a x=1/>" the unquoted value is the sixth character. The position is
  // searched for within the detail, so the words around it may change.
  const Case cases[] = {
      {"", "line 1, column 1"},
      {"<a>", "line 1, column 3"},
      {"<a>\n<b></a>", "line 2"},
      {"<a x=1/>", "line 1, column 6"},
      {"<a/><b/>", "more than one top-level element"},
      {"just text", "line 1"},
  };
  for (const Case& c : cases) {
    try {
      XmlObject parsed{std::string(c.text)};
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const QvsError& error) {
      EXPECT_EQ(error.GetText(), "Malformed XML");
      EXPECT_NE(error.GetDetail().find(c.where), std::string::npos)
          << c.text << " -> " << error.GetDetail();
    }
  }
}

// Builds elements nested inside each other: 2 levels give "<a><a></a></a>".
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

TEST(XmlObject, NestingDeeperThan512LevelsIsRefusedNotOverflowed) {
  EXPECT_NO_THROW(XmlObject{Nested(512)});
  // 513 is the first depth over the limit. 100000 shows that the depth is checked on the way down,
  // before recursion could use up the stack.
  for (const int levels : {513, 100000}) {
    try {
      XmlObject{Nested(levels)};
      ADD_FAILURE() << levels << " levels accepted";
    } catch (const QvsError& error) {
      EXPECT_EQ(error.GetText(), "Malformed XML") << levels;
    }
  }
}

// The tests below count on this content: three structures, two of them of type 4, and four
// properties in total. Only the first processor has a socket.
const char* const kSmbios =
    "<smbios>"
    "<structure type='4' handle='0x0400'>"
    "<property name='family' caption='Family' value='Xeon'/>"
    "<property name='socket' value='CPU 1'/>"
    "</structure>"
    "<structure type='7' handle='0x0700'><property name='installedCacheSize' value='32 KB'/>"
    "</structure>"
    "<structure type='4' handle='0x0401'><property name='family' value='Opteron'/></structure>"
    "</smbios>";

TEST(XmlObject, XpathSelectsStructuresAndReadsPropertyValues) {
  // The braces matter: with parentheses this line would declare a function with a parameter named
  // kSmbios.
  XmlObject smbios{std::string(kSmbios)};
  // Paths start at the object itself, so they name its children and not "smbios". The pointers
  // returned must not be used after smbios is gone.
  const std::vector<XmlObject*> processors = smbios.FindMatchingObjects("structure[@type='4']");
  ASSERT_EQ(processors.size(), 2u);
  EXPECT_EQ(processors[0]->GetAttributeValue("handle"), "0x0400");
  EXPECT_EQ(processors[1]->GetAttributeValue("handle"), "0x0401");
  EXPECT_EQ(processors[0]->GetXpathValue("property[@name='family']/@value", ""), "Xeon");
  EXPECT_EQ(processors[1]->GetXpathValue("property[@name='family']/@value", ""), "Opteron");
  EXPECT_EQ(processors[1]->GetXpathValue("property[@name='socket']/@value", "none"), "none");
  EXPECT_EQ(smbios.GetXpathValue("count(structure)", ""), "3");
  // A broken path gives the default when a value is read, but throws when objects are searched
  // for.
  EXPECT_EQ(smbios.GetXpathValue("structure[", "bad"), "bad");
  EXPECT_THROW(smbios.FindMatchingObjects("structure["), QvsError);

  // The pointers lead into the object itself, so a match can be changed in place.
  processors[0]->SetAttribute("seen", "1");
  EXPECT_EQ(smbios.GetChildren().front().GetAttributeValue("seen"), "1");
}

TEST(XmlObject, FindsElementsAndProperties) {
  XmlObject smbios{std::string(kSmbios)};
  // FindFirstMatch also considers the object itself, while FindObjects looks only below it, at any
  // depth: the four properties are grandchildren of the root. When nothing matches, the first
  // returns null and the second an empty list.
  EXPECT_EQ(smbios.FindFirstMatch("smbios", ""), &smbios);
  EXPECT_EQ(smbios.FindFirstMatch("structure", "")->GetAttributeValue("handle"), "0x0400");
  EXPECT_EQ(smbios.FindFirstMatch("diagRun", ""), nullptr);
  EXPECT_EQ(smbios.FindObjects("property").size(), 4u);
  EXPECT_TRUE(smbios.FindObjects("smbios").empty());

  const XmlObject cache = *smbios.FindMatchingObjects("structure[@type='7']").front();
  EXPECT_EQ(cache.GetProperty(smbdef::installedCacheSize), "32 KB");
  EXPECT_EQ(cache.GetProperty("absent", "-"), "-");

  XmlObject device = Element(xmldef::device);
  device.AddProperty("speed", "Speed", "2.40 Ghz", false);
  // The last argument adds techDetail="1"; when it is false, the attribute is left out.
  device.AddProperty("family", "Family ID", "6", true);
  EXPECT_EQ(device.GetXmlString(),
            "<device><property name=\"speed\" caption=\"Speed\" value=\"2.40 Ghz\"/>"
            "<property name=\"family\" caption=\"Family ID\" value=\"6\" techDetail=\"1\"/>"
            "</device>");
  EXPECT_EQ(device.GetProperty("family"), "6");
}

TEST(XmlObject, UnnamedElementsStillSerialiseToParsableXml) {
  XmlObject parameters;  // an unnamed container inside a named element stands aside
  // AddObject returns a reference to the element stored in the container, so the attribute is set
  // on that one and not on the temporary.
  parameters.AddObject(Element(xmldef::parameter)).SetAttribute(xmldef::name, "percentError");
  XmlObject test = Element(xmldef::test);
  test.AddObject(Element(xmldef::parameter)).SetAttribute(xmldef::name, "retries");
  test.AddObject(parameters);
  test.AddObject(XmlObject());  // an empty one leaves nothing behind
  EXPECT_EQ(test.GetXmlString(),
            "<test><parameter name=\"retries\"/><parameter name=\"percentError\"/></test>");

  // A root cannot stand aside like an inner container: its two children would then be two
  // top-level elements, which the parser refuses.
  XmlObject reply;  // an unnamed root is written under a fixed name
  reply.AddObject(test);
  reply.AddObject(Element(xmldef::device));
  const XmlObject parsed(reply.GetXmlString());
  EXPECT_EQ(parsed.name, "unnamed");
  EXPECT_EQ(parsed.GetChildren().size(), 2u);
  EXPECT_EQ(XmlObject().GetXmlString(), "<unnamed/>");
}

TEST(XmlObject, PersistsItsWholeTree) {
  XmlObject tree{std::string(kSmbios)};
  tree.content = "text & more";
  std::stringstream bytes;
  optstream out(bytes);
  // The cast selects the pointer form of the stream operator, which lets the reader create the
  // object itself.
  out << static_cast<const Persistent*>(&tree);
  iptstream in(bytes);
  Persistent* read = nullptr;
  in >> read;
  auto* back = dynamic_cast<XmlObject*>(read);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetXmlString(), tree.GetXmlString());
  // The object was created by the reader and belongs to the caller.
  delete read;
}

}  // namespace
