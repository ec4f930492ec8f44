/*
 * Builds the header lines written for a message record. It starts from the record's received lines
 * and sets each field into them through THeaderList::SetValue. A second record parsed from the
 * same lines shows which fields are unchanged: those keep their received text, while changed names
 * and free text are rewritten as encoded words. Newsgroups, Date, References and a few others are
 * set on every call, and an empty value deletes its line.
 */
#include "message/header_generator.h"

#include "message/encoded_words.h"
#include "message/message.h"

namespace mailwick {

namespace {

std::string EncodedAddress(const TEMailAddressItem& item) {
  // A name that needs no encoding uses the item's own Text(); only a name that needs encoding is
  // rebuilt as an encoded phrase followed by the address in angle brackets.
  if (item.Name.empty() || !NeedsHeaderEncoding(item.Name)) return item.Text();
  return EncodeHeaderPhrase(item.Name) + " <" + item.Address + ">";
}

std::string EncodedAddresses(const TEMailAddressList& list) {
  std::string text;
  for (const TEMailAddressItem& item : list) {
    if (!text.empty()) text += ", ";
    text += EncodedAddress(item);
  }
  return text;
}

// Joins without a blank, so {"a.b", "c.d"} gives "a.b,c.d".
std::string JoinWithCommas(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ",";
    text += item;
  }
  return text;
}

}  // namespace

std::string GeneratedContentType(const TMessage& message) {
  if (message.CharSet.empty()) return message.ContentType;
  std::string parameter = "charset=\"" + message.CharSet + "\"";
  if (message.ContentType.empty()) return parameter;
  // The CR LF and TAB make SetValue start a continuation line, so "text/plain" with CharSet utf-8
  // becomes "Content-Type: text/plain;" followed by the line "\tcharset="utf-8"".
  return message.ContentType + ";\r\n\t" + parameter;
}

THeaderList GenerateHeaders(const TMessage& message, TMailTime now) {
  if (message.Encoding == TMessageEncoding::UU)
    for (const TMessagePart& part : message.MessageParts)
      if (part.IsText()) throw TMessageError(kInvalidUUEncoding);

  // What the received lines give, to tell the fields still as received.
  TMessage received;
  received.Headers = message.Headers;
  received.ParseHeaderFields();

  THeaderList headers = message.Headers;
  // Writes the field only when it differs from what the received lines give; an unchanged field
  // keeps its received line and its position.
  auto set = [&](std::string_view name, bool asReceived, const std::string& value) {
    if (!asReceived) headers.SetValue(name, value);
  };
  set("From", message.From == received.From, EncodedAddress(message.From));
  set("Subject", message.Subject == received.Subject, EncodeHeaderWords(message.Subject));
  set("To", message.Recipients.Text() == received.Recipients.Text(), EncodedAddresses(message.Recipients));
  set("Cc", message.CCList.Text() == received.CCList.Text(), EncodedAddresses(message.CCList));
  headers.SetValue("Newsgroups", JoinWithCommas(message.NewsGroups));
  if (message.Encoding == TMessageEncoding::MIME) {
    headers.SetValue("Content-Type", GeneratedContentType(message));
    // Without parts, MIME-Version is not set, and a received MIME-Version line stays.
    if (!message.MessageParts.empty()) headers.SetValue("MIME-Version", "1.0");
    headers.SetValue("Content-Transfer-Encoding", message.ContentTransferEncoding);
  }
  set("Sender", message.Sender == received.Sender, message.Sender.Text());
  set("Reply-To", message.ReplyTo.Text() == received.ReplyTo.Text(), EncodedAddresses(message.ReplyTo));
  set("Organization", message.Organization == received.Organization, EncodeHeaderWords(message.Organization));
  set("Disposition-Notification-To",
      message.ReceiptRecipient == received.ReceiptRecipient && !message.Headers.Value("Disposition-Notification-To").empty(),
      EncodedAddress(message.ReceiptRecipient));
  headers.SetValue("References", message.References);
  // Date is rewritten on every call: from `now` when UseNowForDate() says so, otherwise from the
  // record's Date.
  headers.SetValue("Date", FormatMailDate(message.UseNowForDate() ? now : *message.Date));
  headers.SetValue("X-Priority", std::to_string(static_cast<int>(message.Priority)));
  headers.SetValue(kLibraryHeader, kLibraryValue);
  // Extra lines are appended raw after X-Library, with no folding and no replacement of a line of
  // the same name.
  for (const std::string& line : message.ExtraHeaders) headers.Add(line);
  return headers;
}

}  // namespace mailwick
