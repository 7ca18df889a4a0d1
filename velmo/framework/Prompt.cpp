/*
 * Puts a question to the user by sending a prompt element through the component and reading the
 * answer from its reply. PromptUserText builds the element from the fields the test has filled in
 * beforehand, logs the question and then sends it. ConcurrentPrompt asks through Test::PromptUser
 * on its own thread, and the LED table supplies captions, pictures and hotkeys by position.
 */
#include "framework/Prompt.h"

#include <utility>

#include "framework/ComponentContext.h"
#include "framework/Test.h"
#include "hostapi/Translator.h"
#include "hostapi/XmlObject.h"
#include "hostapi/xmldef.h"

namespace {

// Returns a reference to one of its arguments, so the result must not outlive them.
const std::string& OrElse(const std::string& text, const std::string& fallback) {
  return text.empty() ? fallback : text;
}

}  // namespace

void Prompt::WriteEventLog(std::string title, std::string text) {
  if (ComponentContext* component = GetComponentContext()) component->WriteEventLog(title, text);
}

std::string Prompt::GetPromptResponse(std::string xml) {
  ComponentContext* component = GetComponentContext();
  return component ? component->SendEventNotification(xml) : std::string();
}

std::string Prompt::PromptUserText(const std::string& message,
                                   const std::vector<std::string>& promptOptions,
                                   const std::string& type, const std::string& width,
                                   const std::string& height) {
  // Kept in the member, where overrides of the virtual methods can also read the options.
  options = promptOptions;
  XmlObject element;
  element.name = xmldef::diagPrompt;
  element.SetAttribute(xmldef::test, testName);
  element.SetAttribute(xmldef::device, deviceName);
  element.SetAttribute(xmldef::type, type);
  element.SetAttribute(xmldef::width, width);
  element.SetAttribute(xmldef::height, height);
  element.SetAttribute(xmldef::loop, loop);
  element.SetAttribute(xmldef::recordNum, recordNum);
  if (superLedTest) element.SetAttribute(xmldef::titleCaption, Translate("Super LED Test"));
  element.content = message;
  for (std::size_t i = 0; i < options.size(); ++i) {
    XmlObject& option = element.AddObject(XmlObject());
    option.name = xmldef::option;
    option.SetAttribute(xmldef::caption, Translate(options[i]));
    if (!superLedTest) continue;
    // A table of twelve devices names at most twelve options; further ones get no picture.
    const SuperLedItems items = SuperLEDPrompt::getItems();
    if (i < items.hotkeys.size()) {
      option.SetAttribute(xmldef::hotkey, items.hotkeys[i]);
      option.SetAttribute(xmldef::image, items.images[i]);
    }
  }
  // Logged before sending, so the question is on record even without an answer. An empty device
  // caption, device name "sda", test caption "Read" and message "Ready?" give "sda - Read;Ready?".
  WriteEventLog(Translate("Test Prompts User"), OrElse(deviceCaption, deviceName) + " - " +
                                                    OrElse(testCaption, testName) + ";" + message);
  const std::string reply = GetPromptResponse(element.GetXmlString());
  // An empty reply is not parsed. It gives the same empty answer as a reply without a value
  // attribute.
  if (reply.empty()) return "";
  return XmlObject(reply).GetAttributeValue(xmldef::value, "");
}

// Only stores the question; Test::ConcurrentPromptUser starts the thread. The texts are the
// object's own copies, since the caller's may be gone while the question is still open.
ConcurrentPrompt::ConcurrentPrompt(Test* promptingTest, std::string promptMessage,
                                   std::vector<std::string> promptOptions, std::string promptType,
                                   std::string promptWidth, std::string promptHeight)
    : test(promptingTest),
      message(std::move(promptMessage)),
      options(std::move(promptOptions)),
      type(std::move(promptType)),
      width(std::move(promptWidth)),
      height(std::move(promptHeight)) {}

// Uses the test until the answer arrives, so the test must outlive this thread; Test's destructor
// waits for it.
void ConcurrentPrompt::run() { result = test->PromptUser(message, options, type, width, height); }

ConcurrentPrompt::~ConcurrentPrompt() = default;

SuperLedItems SuperLEDPrompt::getItems() {
  struct Item {
    const char* caption;
    const char* image;
    const char* hotkey;
  };
  // The position links everything: options, pictures and the answer that
  // Test::SuperLEDResponseString looks up all count from the same start.
  static const Item table[] = {
      {"Keyboard", "kbDevice.BMP", "k"},      {"Hard Drive", "HDSCSI.BMP", "h"},
      {"CDROM Drive", "cdrom.BMP", "c"},      {"Floppy Drive", "diskette.BMP", "f"},
      {"Tape Drive", "TAPE.BMP", "t"},        {"Zip Drive", "zipDrive.BMP", "z"},
      {"DVD Drive", "DVD.BMP", "v"},          {"Green Power LED", "PowerLed.BMP", "p"},
      {"Red Power LED", "PowerLed.BMP", "l"}, {"CDRW Drive", "CDRWM.BMP", "r"},
      {"DVDRW Drive", "DVD.BMP", "w"},        {"Combo Drive", "cdrom.BMP", "m"}};
  SuperLedItems items;
  for (const Item& item : table) {
    items.captions.push_back(Translate(item.caption));
    items.images.push_back(item.image);
    items.hotkeys.push_back(item.hotkey);
  }
  return items;
}
