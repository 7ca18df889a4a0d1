// Prompts: the prompt element a test sends through the host's callback and the answer taken from
// the reply; the try suffix, button options, the LED-identification mode with its item table, a
// prompt from a test that is not interactive or without a callback, and a question asked on its own
// thread while the test goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/Prompt.h"
#include "framework/Test.h"
#include "hostapi/QvsError.h"
#include "hostapi/Utilities.h"
#include "hostapi/xmldef.h"
#include "support/Doubles.h"

namespace {

// Drives PromptUser and its concurrent variants against a host callback and checks both sides: the
// diagPrompt event that goes out and the number that comes back. AskingTest asks from inside
// DoRun, so a full Run shows how a prompt fits into the tries; the other cases call the prompt
// methods directly. The Prompts fixture reads the sent events from EventRecorder. Two hand-written
// callbacks replace the recorder to hold a question open, and they share atomics with the test
// because they run on the prompt thread.
const std::vector<std::string> kOk = {"OK"};

// Asks one question per try and fails the first try.
class AskingTest : public CountingTest {
 public:
  AskingTest(Device* owner, std::vector<std::string> askedOptions)
      : CountingTest(owner, 1, "asking"), options(std::move(askedOptions)) {
    // PromptUser raises for a test that is not interactive, so the double has to switch this on
    // itself.
    interactive = true;
  }
  bool DoRun(XmlObject const& command) override {
    // The question comes before the try is counted and judged, so the failing first try has an
    // answer on record too.
    answers.push_back(PromptUser("Press a key", options, "button", "500", "200"));
    return CountingTest::DoRun(command);
  }
  std::vector<std::string> options;
  std::vector<int> answers;
};

class Prompts : public testing::Test {
 protected:
  std::vector<XmlObject> PromptEvents() {
    return EventRecorder::Instance().EventsNamed(xmldef::diagPrompt);
  }
  std::vector<std::string> OptionAttribute(const XmlObject& prompt, const char* attribute) {
    std::vector<std::string> values;
    for (const XmlObject& option : prompt.GetChildren()) {
      // The default "-" keeps a missing attribute apart from one that is present but empty, which
      // the button cases rely on.
      values.push_back(option.GetAttributeValue(attribute, "-"));
    }
    return values;
  }

  ComponentScope scope;
  FakeDevice device{"PHYSICALCPU0", false};
};

TEST_F(Prompts, EachTryAsksWithTheTestsIdentityAndTheSecondTryIsMarked) {
  device.caption = "Processor Package 1";
  EventRecorder::Instance().SetReply("<answer value='1'/>");
  AskingTest test(&device, {"OK", "Cancel"});
  // No retries attribute is given, and the default of one retry yields the two tries. Loop and
  // record number have to turn up again in the prompt.
  XmlObject command("<runTest device='PHYSICALCPU0' test='asking' loop='3' recordNum='4'/>");
  EXPECT_EQ(XmlObject(test.Run(command)).GetAttributeValue(xmldef::currentState), "passed");
  EXPECT_EQ(test.answers, (std::vector<int>{1, 1}));
  const std::vector<XmlObject> prompts = PromptEvents();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].GetXmlString(),
            "<diagPrompt test=\"asking\" device=\"PHYSICALCPU0\" type=\"button\" width=\"500\" "
            "height=\"200\" loop=\"3\" recordNum=\"4\">Press a key<option caption=\"OK\"/><option "
            "caption=\"Cancel\"/></diagPrompt>");
  EXPECT_EQ(prompts[1].content, "Press a key (try #2)");
  std::vector<std::string> logs;
  for (const XmlObject& event : EventRecorder::Instance().EventsNamed("diagEvent")) {
    if (event.GetAttributeValue(xmldef::caption) == "Test Prompts User") {
      logs.push_back(event.GetAttributeValue(xmldef::description));
    }
  }
  EXPECT_EQ(logs.front(), "Processor Package 1 - asking;Press a key");
  EXPECT_EQ(test.currentState, "passed");
}

TEST_F(Prompts, ButtonPromptOffersTheFirstButtonAndEachFurtherOneThatIsNotEmpty) {
  struct Case {
    std::vector<std::string> buttons;
    std::vector<std::string> offered;
  };
  // In the second case the empty first button is still offered, the empty third is dropped, and
  // Retry moves up to be the third option.
  const Case cases[] = {{{"Yes", "", "", ""}, {"Yes"}},
                        {{"", "No", "", "Retry"}, {"", "No", "Retry"}},
                        {{"A", "B", "C", "D"}, {"A", "B", "C", "D"}}};
  AskingTest test(&device, {});
  for (const Case& c : cases) {
    EventRecorder::Instance().Clear();
    test.PromptUser("Choose", c.buttons[0], c.buttons[1], c.buttons[2], c.buttons[3]);
    ASSERT_EQ(PromptEvents().size(), 1u);
    EXPECT_EQ(OptionAttribute(PromptEvents()[0], xmldef::caption), c.offered);
    EXPECT_EQ(PromptEvents()[0].GetAttributeValue(xmldef::type), "button");
  }
}

TEST_F(Prompts, AnswerIsTheReplysValueAsANumber) {
  // A value that is not a number, a missing value and an empty reply read as 0, so the asking test
  // gets a number and not an exception.
  const std::pair<const char*, int> cases[] = {
      {"<answer value='7'/>", 7}, {"<answer value='yes'/>", 0}, {"<answer/>", 0}, {"", 0}};
  AskingTest test(&device, {"OK"});
  for (const auto& [reply, expected] : cases) {
    EventRecorder::Instance().SetReply(reply);
    EXPECT_EQ(test.PromptUser("Number?", kOk, "edit", "1", "1"), expected) << reply;
  }
}

TEST_F(Prompts, LedIdentificationCarriesTitleHotkeysAndImagesAndNamesTheChosenDevice) {
  AskingTest test(&device, {});
  test.superLedTest = true;
  EventRecorder::Instance().SetReply("<answer value='7'/>");
  ConcurrentPrompt* question = test.startSuperLEDPrompt();
  while (question->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const XmlObject prompt = PromptEvents().at(0);
  EXPECT_EQ(prompt.GetAttributeValue(xmldef::titleCaption), "Super LED Test");
  EXPECT_EQ(prompt.content, "Select the device that its LED is blinking");
  const std::vector<std::string> captions = OptionAttribute(prompt, xmldef::caption);
  ASSERT_EQ(captions.size(), 12u);
  EXPECT_EQ(captions[0], "Keyboard");
  EXPECT_EQ(captions[11], "Combo Drive");
  EXPECT_EQ(OptionAttribute(prompt, xmldef::hotkey)[3], "f");
  EXPECT_EQ(OptionAttribute(prompt, xmldef::image)[3], "diskette.BMP");
  EXPECT_EQ(test.SuperLEDResponseString(question), "Green Power LED");
  // With twelve items the valid answers run from 0 to 11; -1 lies just below and 12 just above.
  // Both must give an empty string instead of reading outside the table.
  for (int outside : {-1, 12, 1000}) {
    question->result = outside;
    EXPECT_EQ(test.SuperLEDResponseString(question), "") << outside;
  }
}

TEST_F(Prompts, PromptsOfATestThatIsNotInteractiveAreRefused) {
  AskingTest test(&device, {"OK"});
  test.interactive = false;
  try {
    test.PromptUser("Press a key", kOk, "button", "500", "200");
    FAIL() << "no error";
  } catch (const QvsError& error) {
    EXPECT_EQ(error.GetText(), "Invalid Prompt: test is not interactive");
  }
  EXPECT_TRUE(PromptEvents().empty());
}

TEST_F(Prompts, WithoutACallbackThePromptRaisesAndTheTestStaysWaiting) {
  scope.component.eventCallback = nullptr;
  AskingTest test(&device, {"OK"});
  EXPECT_THROW(test.PromptUser("Press a key", kOk, "button", "500", "200"), QvsError);
  // The state is set before the prompt goes out, and the exception leaves before it is set back.
  EXPECT_EQ(test.currentState, "waitingForPrompt");
}

// Answers only once the test has gone on past starting its question.
std::atomic<bool> g_testWentOn{false};
char* AnswerOnceTheTestWentOn(const char* eventXml) {
  // Events other than the prompt get no reply and no wait, so one sent from the test's own thread
  // cannot block the thread that has to set the flag.
  if (XmlObject(std::string(eventXml)).name != xmldef::diagPrompt) return nullptr;
  while (!g_testWentOn) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return stringdup("<answer value='2'/>");
}

TEST_F(Prompts, ConcurrentPromptIsAnsweredOnItsOwnThreadWhileTheTestGoesOn) {
  scope.component.eventCallback = &AnswerOnceTheTestWentOn;
  // Reset because the flag is global and would still be true if the test ran again in this
  // process.
  g_testWentOn = false;
  AskingTest test(&device, {});
  ConcurrentPrompt* question =
      test.ConcurrentPromptUser("Which?", {"a", "b", "c"}, "button", "500", "200");
  // This does not depend on timing: the callback cannot answer until the flag is set on the next
  // line.
  EXPECT_TRUE(question->running());
  g_testWentOn = true;
  while (question->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(question->done);
  EXPECT_EQ(question->result, 2);
  EXPECT_EQ(test.concurrentPrompts.size(), 1u);
}

std::atomic<bool> g_asked{false};
char* NeverAnswer(const char* eventXml) {
  if (XmlObject(std::string(eventXml)).name == xmldef::diagPrompt) {
    g_asked = true;
    // pause returns after a handled signal, hence the loop. It is also a cancellation point, so
    // the thread can be ended while the question is open.
    for (;;) pause();
  }
  return nullptr;
}

TEST_F(Prompts, ATestDestroyedWithAnOpenQuestionEndsItsPromptThreadFirst) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer cannot unwind a cancelled thread on i386";
#endif
  scope.component.eventCallback = &NeverAnswer;
  g_asked = false;
  auto test = std::make_unique<AskingTest>(&device, std::vector<std::string>{});
  ConcurrentPrompt* question = test->ConcurrentPromptUser("Which?", {"a"}, "button", "500", "200");
  while (!g_asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // By now the callback has set g_asked, so the prompt thread is known to be inside the callback
  // when the test is destroyed.
  EXPECT_TRUE(question->running());
  test.reset();  // returns only once the prompt thread has stopped using the test
}

}  // namespace
