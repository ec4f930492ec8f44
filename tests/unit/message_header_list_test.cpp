/*
 * Tests THeaderList, which keeps header lines as raw strings, continuation lines included, and
 * looks fields up by name. Value, IndexOfName and SetValue each act on the first line whose name
 * matches regardless of case. They treat the continuation lines that follow it as part of that
 * field.
 */
#include "message/header_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mailwick {
namespace {

// Adds each line as its own entry, so continuation lines are entries too.
THeaderList MakeHeaders(std::vector<std::string> lines) {
  THeaderList headers;
  for (std::string& line : lines) headers.Add(std::move(line));
  return headers;
}

TEST(MessageHeaderListTest, ValueJoinsContinuationsAndIgnoresCase) {
  THeaderList headers = MakeHeaders({
      "Received: from a",
      "\tby b",
      "subject:  Hello",
      "\tworld ",
      " again",
      "X-Note: To: not a To line",
      "No colon here",
      "Subject : second",
  });
  // The value starts after the blanks that follow the colon. Each continuation is appended with
  // its leading blank or tab, and trailing blanks stay.
  EXPECT_EQ(headers.Value("SUBJECT"), "Hello\tworld  again");
  EXPECT_EQ(headers.Value("Received"), "from a\tby b");
  // A name inside another line's value does not match, nor does a line without a colon.
  EXPECT_EQ(headers.Value("To"), "");
  EXPECT_EQ(headers.Value("No colon here"), "");
  // Index 5 counts the two continuation lines as entries.
  EXPECT_EQ(headers.IndexOfName("x-note"), 5u);
}

TEST(MessageHeaderListTest, SetReplacesInPlaceAppendsAndDeletes) {
  THeaderList headers = MakeHeaders({"From: a@x.org", "Cc: b@x.org,", " c@x.org", "Subject: old", "Cc: second"});
  // Replaces the first Cc and its continuation, spelling the name as passed; the later Cc is left
  // alone.
  headers.SetValue("cc", "d@x.org");
  EXPECT_EQ(headers, MakeHeaders({"From: a@x.org", "cc: d@x.org", "Subject: old", "Cc: second"}));
  headers.SetValue("To", "e@x.org");
  EXPECT_EQ(headers[4], "To: e@x.org");
  // An empty value deletes the first match only. A value of blanks alone counts as empty, and
  // deleting a missing name does nothing.
  headers.SetValue("CC", "");
  EXPECT_EQ(headers, MakeHeaders({"From: a@x.org", "Subject: old", "Cc: second", "To: e@x.org"}));
  headers.SetValue("Subject", " \t");
  headers.SetValue("Missing", "");
  EXPECT_EQ(headers, MakeHeaders({"From: a@x.org", "Cc: second", "To: e@x.org"}));
}

TEST(MessageHeaderListTest, LongValuesFoldAtBlanks) {
  std::string words;
  for (int i = 0; i < 30; ++i) words += (i ? " word" : "word") + std::to_string(i);
  THeaderList headers;
  // Folding breaks before a blank, so the pieces concatenate back to the exact line.
  headers.SetValue("Subject", words);
  ASSERT_GT(headers.Count(), 1u);
  std::string unfolded;
  for (size_t i = 0; i < headers.Count(); ++i) {
    EXPECT_LE(headers[i].size(), THeaderList::FoldedLineLength) << headers[i];
    EXPECT_EQ(IsContinuationLine(headers[i]), i > 0);
    unfolded += headers[i];
  }
  EXPECT_EQ(unfolded, "Subject: " + words);
  EXPECT_EQ(headers.Value("Subject"), words);

  // A word longer than a line stays whole; the break comes at the next blank.
  std::string longWord(100, 'x');
  headers.Clear();
  // The 100-character word is longer than a line, so the first line runs over length and the break
  // waits for the next blank.
  headers.SetValue("References", longWord + " <a@b>");
  EXPECT_EQ(headers, MakeHeaders({"References: " + longWord, " <a@b>"}));
}

TEST(MessageHeaderListTest, LineBreaksInAValueOnlyContinueIt) {
  THeaderList headers = MakeHeaders({"Subject: x"});
  // A CR LF followed by a tab is kept as that continuation. In the Subject, each line break starts
  // a continuation with a blank and the empty line disappears. The lone dot becomes " .", so no
  // Bcc field and no lone dot line appear.
  headers.SetValue("Content-Type", "text/plain;\r\n\tcharset=\"UTF-8\"");
  headers.SetValue("Subject", "hi\r\nBcc: victim@x.org\r\n\r\n.");
  EXPECT_EQ(headers, MakeHeaders({"Subject: hi", " Bcc: victim@x.org", " .", "Content-Type: text/plain;",
                                  "\tcharset=\"UTF-8\""}));
  EXPECT_EQ(headers.Value("Bcc"), "");
}

}  // namespace
}  // namespace mailwick
