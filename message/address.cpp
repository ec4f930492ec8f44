/*
 * Parses RFC 822 address lists into name and address pairs, and writes them back as header text.
 * TEMailAddressList::SetText scans for commas, semicolons and group colons outside delimited
 * pieces and hands each slice to ParseMailbox. ParseMailbox sorts a slice into display words, bare
 * text, comments and angle content, then picks the address and name from those. The Skip helpers
 * are shared by both scans, so a quoted, commented or bracketed comma never splits an item.
 */
#include "message/address.h"

#include "core/text.h"

namespace mailwick {

namespace {

// Each Skip function takes the index of an opening character and returns the
// index just past its closing one, or the end of the text when it is never
// closed, so malformed input can never make a scan leave the text.

size_t SkipQuoted(std::string_view text, size_t i) {
  // A backslash skips the next character, so an escaped quote does not close the string.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return text.size();
}

size_t SkipComment(std::string_view text, size_t i) {
  // Depth counts from the opening parenthesis itself, so "(a (b) c)" returns just past its last
  // ')'.
  int depth = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '(')
      ++depth;
    else if (text[i] == ')' && --depth == 0)
      return i + 1;
  }
  return text.size();
}

size_t SkipDomainLiteral(std::string_view text, size_t i) {
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == ']')
      return i + 1;
  }
  return text.size();
}

size_t SkipAngle(std::string_view text, size_t i) {
  // Quoted strings are skipped whole, so <"a>b"@x.org> ends at its final '>' and not inside the
  // quotes.
  for (++i; i < text.size();) {
    if (text[i] == '"')
      i = SkipQuoted(text, i);
    else if (text[i] == '\\')
      i += 2;
    else if (text[i] == '>')
      return i + 1;
    else
      ++i;
  }
  return text.size();
}

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The inside of a delimited piece: without its opening character and, when
// the piece was closed, without its closing one.
std::string_view Inside(std::string_view text, size_t open, size_t end, char closer) {
  // With "\"ab\"", open 0 and end 4, the closing quote is dropped and "ab" is returned; the
  // unclosed "\"ab" also gives "ab".
  size_t last = end;
  if (end > open + 1 && end <= text.size() && text[end - 1] == closer) --last;
  return open + 1 <= last ? text.substr(open + 1, last - open - 1) : std::string_view();
}

std::string Unescape(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (text[i] == '\\' && i + 1 < text.size()) ++i;
    result += text[i];
  }
  return result;
}

// Blanks around "@" and "." are folding white space of the obsolete syntax
// ("bob @ example . com"); other blanks collapse to one.
std::string CleanAddress(std::string_view text) {
  std::string collapsed;
  bool blank = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = SkipQuoted(text, i);
      if (blank && !collapsed.empty()) collapsed += ' ';
      blank = false;
      collapsed.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (IsWhite(c)) {
      blank = true;
    } else {
      if (blank && !collapsed.empty() && c != '@' && c != '.' && collapsed.back() != '@' && collapsed.back() != '.')
        collapsed += ' ';
      blank = false;
      collapsed += c;
    }
    ++i;
  }
  // An obsolete source route ("<@relay.example,@other.example:bob@x.org>").
  if (!collapsed.empty() && collapsed[0] == '@') {
    size_t colon = collapsed.find(':');
    if (colon != std::string::npos) collapsed.erase(0, colon + 1);
  }
  return collapsed;
}

// A dot also forces quoting, so the name "J. Doe" is written as "\"J. Doe\"".
bool NeedsQuoting(std::string_view name) {
  for (char c : name)
    if (std::string_view("()<>@,;:\\\".[]").find(c) != std::string_view::npos) return true;
  return false;
}

}  // namespace

TEMailAddressItem ParseMailbox(std::string_view text) {
  // The phrase collects display words with quotes unescaped; bare keeps the raw text with comments
  // turned into blanks and angle parts left out; comment joins the comment texts; angle holds the
  // first angle-bracket content.
  std::string phrase, bare, comment, angle;
  bool haveAngle = false, pendingBlank = false;
  auto addToPhrase = [&](std::string_view piece) {
    if (pendingBlank && !phrase.empty()) phrase += ' ';
    pendingBlank = false;
    phrase.append(piece);
  };
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      size_t end = SkipQuoted(text, i);
      addToPhrase(Unescape(Inside(text, i, end, '"')));
      bare.append(text.substr(i, end - i));
      i = end;
    } else if (c == '(') {
      size_t end = SkipComment(text, i);
      std::string inner = TrimBlanks(Unescape(Inside(text, i, end, ')')));
      if (!inner.empty()) comment += (comment.empty() ? "" : " ") + inner;
      pendingBlank = true;
      bare += ' ';
      i = end;
    } else if (c == '<') {
      size_t end = SkipAngle(text, i);
      // Only the first angle-bracket part is used; any later ones are skipped.
      if (!haveAngle) angle = std::string(Inside(text, i, end, '>'));
      haveAngle = true;
      i = end;
    } else if (c == '[') {
      size_t end = SkipDomainLiteral(text, i);
      addToPhrase(text.substr(i, end - i));
      bare.append(text.substr(i, end - i));
      i = end;
    } else if (c == '\\') {
      if (i + 1 < text.size()) {
        addToPhrase(text.substr(i + 1, 1));
        bare.append(text.substr(i, 2));
      }
      i += 2;
    } else if (IsWhite(c)) {
      pendingBlank = true;
      bare += ' ';
      ++i;
    } else {
      addToPhrase(text.substr(i, 1));
      bare += c;
      ++i;
    }
  }
  TEMailAddressItem item;
  if (haveAngle) {
    item.Address = CleanAddress(angle);
    item.Name = TrimBlanks(phrase);
  } else {
    item.Address = CleanAddress(bare);
  }
  if (item.Name.empty()) item.Name = comment;
  return item;
}

std::string TEMailAddressItem::Text() const {
  if (Name.empty()) return Address;
  if (!NeedsQuoting(Name)) return Name + " <" + Address + ">";
  std::string text(1, '"');
  for (char c : Name) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  text += "\" <";
  text += Address;
  text += '>';
  return text;
}

void TEMailAddressItem::SetText(std::string_view text) {
  TEMailAddressList list;
  list.SetText(text);
  *this = list.Empty() ? TEMailAddressItem{} : list[0];
}

std::string TEMailAddressList::Text() const {
  std::string text;
  for (const TEMailAddressItem& item : Items) {
    if (!text.empty()) text += ", ";
    text += item.Text();
  }
  return text;
}

void TEMailAddressList::SetText(std::string_view text) {
  // For "team: a, b;" the colon drops "team". The comma then flushes "a", and the semicolon
  // flushes " b" and ends the group.
  Items.clear();
  size_t start = 0;
  bool inGroup = false;
  auto flush = [&](size_t end) {
    TEMailAddressItem item = ParseMailbox(text.substr(start, end - start));
    // An item without an address ("<>", a lone comment) names no mailbox.
    if (!item.Address.empty()) Items.push_back(std::move(item));
  };
  size_t i = 0;
  while (i < text.size()) {
    switch (text[i]) {
      case '"': i = SkipQuoted(text, i); break;
      case '(': i = SkipComment(text, i); break;
      case '<': i = SkipAngle(text, i); break;
      case '[': i = SkipDomainLiteral(text, i); break;
      case '\\': i += 2; break;
      case ',':
        flush(i);
        start = ++i;
        break;
      case ';':
        flush(i);
        start = ++i;
        inGroup = false;
        break;
      case ':':
        // Outside a group, a colon drops all text before it, so "x:y" yields only "y".
        if (inGroup) {
          ++i;
        } else {
          // The group's display name names no mailbox; its members follow.
          start = ++i;
          inGroup = true;
        }
        break;
      default: ++i;
    }
  }
  // Text after the last separator is flushed here; "a;" leaves nothing more to flush.
  if (start < text.size()) flush(text.size());
}

}  // namespace mailwick
