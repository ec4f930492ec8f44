/*
 * Checks how TEMailAddressList and TEMailAddressItem split address text into display names and
 * addresses, how they write it back, and how they survive malformed input. Each case is judged by
 * Describe's flat rendering, so an expected string of "" means SetText produced no items.
 */
#include "message/address.h"

#include <gtest/gtest.h>

namespace mailwick {
namespace {

// Renders each item as [Name|Address] in list order, so an empty name shows as [|addr] and an
// empty list as an empty string. One string comparison then checks the count, the order and both
// fields.
std::string Describe(const TEMailAddressList& list) {
  std::string text;
  for (const TEMailAddressItem& item : list) text += "[" + item.Name + "|" + item.Address + "]";
  return text;
}

// Each row goes to a fresh list. Quoted names keep their commas and lose their quotes. A trailing
// comment becomes the name only when no other name is given. Group labels and empty entries
// vanish. An unclosed quote, angle bracket or comment takes in the rest of the text as one item.
TEST(MessageAddressTest, ListParsingTable) {
  struct Case {
    const char* text;
    const char* items;
  } cases[] = {
      {"bob@example.com", "[|bob@example.com]"},
      {"Bob Smith <bob@example.com>, alice@example.org", "[Bob Smith|bob@example.com][|alice@example.org]"},
      {"\"Smith, Bob\" <bob@x.org>, c@y.org", "[Smith, Bob|bob@x.org][|c@y.org]"},
      {"\"a \\\"quoted\\\" name\" <q@x.org>", "[a \"quoted\" name|q@x.org]"},
      {"bob@x.org (Bob, the builder)", "[Bob, the builder|bob@x.org]"},
      {"Bob (work) <bob@x.org>", "[Bob|bob@x.org]"},
      {"team: a@x.org, \"B\" <b@x.org>; c@x.org", "[|a@x.org][B|b@x.org][|c@x.org]"},
      {"undisclosed-recipients:;", ""},
      {"<>", ""},
      {"<>, d@x.org", "[|d@x.org]"},
      {"a@x.org,, ,b@x.org,", "[|a@x.org][|b@x.org]"},
      {"a@x.org; b@x.org", "[|a@x.org][|b@x.org]"},
      {"<@relay.example:bob@x.org>", "[|bob@x.org]"},
      {"bob @ example . com", "[|bob@example.com]"},
      {"user@[IPv6:::1], c@y.org", "[|user@[IPv6:::1]][|c@y.org]"},
      {"\"john doe\"@x.org", "[|\"john doe\"@x.org]"},
      {"A\\,B <ab@x.org>", "[A,B|ab@x.org]"},
      {"  Bob \t Smith\r\n <bob@x.org>", "[Bob Smith|bob@x.org]"},
      // Malformed input: the open construct runs to the end of the text.
      {"\"unclosed, name <u@x.org>, v@x.org", "[|\"unclosed, name <u@x.org>, v@x.org]"},
      {"Bob <bob@x.org, c@y.org", "[Bob|bob@x.org, c@y.org]"},
      {"bob@x.org (open comment, c@y.org", "[open comment, c@y.org|bob@x.org]"},
      {"a@x.org)>, b@x.org", "[|a@x.org)>][|b@x.org]"},
      {"\"", "[|\"]"},
      {"(", ""},
      {"<", ""},
      {"\\", ""},
      {"a@x.org\\", "[|a@x.org]"},
      {"[", "[|[]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TEMailAddressList list;
    list.SetText(c.text);
    EXPECT_EQ(Describe(list), c.items) << c.text;
  }
}

// Text() rejoins items with ", " and quotes a name that holds a comma, so reparsing its output
// gives the same items. The item case shows that quotes and backslashes in a name also survive the
// trip.
TEST(MessageAddressTest, TextFormRoundTrips) {
  TEMailAddressList list;
  list.SetText("\"Smith, Bob\" <bob@x.org>,alice@y.org ,  Carol <c@z.org>");
  EXPECT_EQ(list.Text(), "\"Smith, Bob\" <bob@x.org>, alice@y.org, Carol <c@z.org>");
  TEMailAddressList again;
  again.SetText(list.Text());
  EXPECT_EQ(Describe(again), Describe(list));

  TEMailAddressItem item{"q@x.org", "say \"hi\" \\o/"};
  TEMailAddressItem parsed;
  parsed.SetText(item.Text());
  EXPECT_EQ(parsed, item);
}

// A single item takes only the first mailbox of a list. The null path <> leaves the item equal to
// a default one, whose Text() is empty.
TEST(MessageAddressTest, ItemTakesTheFirstMailbox) {
  TEMailAddressItem item;
  item.SetText("Bob <bob@x.org>, other@y.org");
  EXPECT_EQ(item.Name, "Bob");
  EXPECT_EQ(item.Address, "bob@x.org");
  EXPECT_EQ(item.Text(), "Bob <bob@x.org>");
  item.SetText("<>");
  EXPECT_EQ(item, TEMailAddressItem{});
  EXPECT_EQ(item.Text(), "");
}

// Every text of up to four characters from the characters that open or close
// something: the parser must stay inside the text (run under ASan) and every
// item it returns must have an address.
TEST(MessageAddressTest, ShortMalformedTextsAreSafe) {
  // Fourteen characters give 14 + 196 + 2744 + 38416 texts. Each result is also written out and
  // reparsed, so Text() runs on whatever the parser produced.
  const std::string alphabet = "\"()<>[]\\:;, @a";
  std::string text;
  auto check = [&](const std::string& candidate) {
    TEMailAddressList list;
    list.SetText(candidate);
    for (const TEMailAddressItem& item : list) EXPECT_FALSE(item.Address.empty()) << candidate;
    TEMailAddressList again;
    again.SetText(list.Text());
  };
  for (char a : alphabet) {
    check(std::string{a});
    for (char b : alphabet) {
      check(std::string{a, b});
      for (char c : alphabet) {
        check(std::string{a, b, c});
        for (char d : alphabet) check(std::string{a, b, c, d});
      }
    }
  }
}

}  // namespace
}  // namespace mailwick
