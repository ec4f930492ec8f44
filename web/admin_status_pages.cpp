/*
 * Renders the admin site's pages about stored mail and service activity as HTML strings. The
 * status page adds up each account's inbound and outbound counts and bytes from the mail store,
 * and derives service figures by searching each service's log page text. The mailboxes page links
 * each account's totals to its inbound and outbound lists. Those lists load only the headers of
 * each message file and link every row to the message view with a path relative to the program
 * folder. The message view turns that path back into a file through AdminMessagePath and loads the
 * whole message. Text from settings, files and the request is escaped before it enters the page.
 */
#include "web/admin_status_pages.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/mail_store.h"
#include "core/text.h"
#include "message/message.h"
#include "platform/files.h"
#include "web/admin_log_statistics.h"
#include "web/admin_log_tool_pages.h"
#include "web/admin_message_files.h"
#include "web/admin_page_frame.h"
#include "web/html_escape.h"

namespace mailwick {

namespace {

// Inbound subjects are cut to this many bytes, so the subject column stays short; outbound
// subjects are shown whole.
inline constexpr size_t kInboundSubjectLength = 40;

std::string Decimal(int64_t number) { return std::to_string(number); }
// Integer division truncates: 1535 bytes shows as 1 kb, and anything under 1024 shows as 0.
std::string Kilobytes(int64_t bytes) { return Decimal(bytes / 1024); }

// Escaped for element text and quoted attributes alike.
std::string H(std::string_view text) { return HTMLEscape(text); }
// A value that goes into the query of a link, inside a quoted attribute.
std::string Q(std::string_view text) { return HTMLEscape(QueryValueEncode(text)); }

// One list row: name and size come from the folder listing, and the message has only its headers
// loaded.
struct TListedMessage {
  std::string FileName;
  uint64_t Size = 0;
  TMessage Message;
};

// The header parts of a folder's messages in name order. A file that
// delivery or POP3 removed between the listing and its load is left out;
// any other failure fails the page.
std::vector<TListedMessage> LoadMessageHeaders(const std::string& folder) {
  std::vector<TListedMessage> messages;
  // The listing is filtered by the message extension; entries that are folders are still skipped
  // below.
  for (const TFolderEntry& entry : ListFolder(folder, std::string(kMessageExtension))) {
    if (entry.IsFolder) continue;
    TListedMessage listed;
    listed.FileName = entry.Name;
    listed.Size = entry.Size;
    const std::string path = folder + "/" + entry.Name;
    try {
      listed.Message.LoadFromFile(path, TMessageScope::HeadersOnly);
    } catch (const std::exception&) {
      // Checking for the file only after a failed load tells a vanished file apart from a real
      // error. The bare throw rethrows the original exception unchanged.
      if (!FileExists(path)) continue;
      throw;
    }
    messages.push_back(std::move(listed));
  }
  return messages;
}

// The value comes from the browser, so only an account's own folders are
// ever listed; any other name lists nothing.
std::vector<TListedMessage> LoadAccountHeaders(const TAdminContext& context,
                                               const std::optional<std::string>& folderName,
                                               std::string_view folder) {
  // No folder name is returned for an address that matches no usable account; the page then shows
  // its headings with no rows.
  if (!folderName) return {};
  // The folder name is appended straight after ProgramFolder with no separator added, followed by
  // "/" and the subfolder.
  return LoadMessageHeaders(context.ProgramFolder() + *folderName + "/" + std::string(folder));
}

std::string SenderText(const TMessage& message) {
  return H(message.From.Name) + " (" + H(message.From.Address) + ")";
}

// Brackets become parentheses before escaping, so <a@b> reads (a@b) instead of &lt;a@b&gt;.
std::string EscapedMessageText(std::string_view text) { return H(BracketsToParentheses(text)); }

// Only the first line gets the label and a spacer row before it, so an empty header list adds
// nothing at all.
void AppendHeaderRows(std::string& page, const THeaderList& lines, std::string_view label) {
  bool first = true;
  for (const std::string& line : lines) {
    if (first) {
      page += "<TR><TD>&nbsp</TD></TR>";
      page += "<TR><TD><B>" + std::string(label) + "</B></TD><TD>" + EscapedMessageText(line) + "</TD></TR>";
      first = false;
    } else {
      page += "<TR><TD></TD><TD>" + EscapedMessageText(line) + "</TD></TR>";
    }
  }
}

// With endAfterLast, {"a","b"} gives a CRLF b CRLF; without it, a CRLF b. No lines gives an empty
// string.
std::string JoinLines(const std::vector<std::string>& lines, bool endAfterLast) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (endAfterLast || i + 1 < lines.size()) text += "\r\n";
  }
  return text;
}

}  // namespace

// Characters are swapped one for one in place, so the length is unchanged; quotes and ampersands
// are left for HTMLEscape.
std::string BracketsToParentheses(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '<') c = '(';
    if (c == '>') c = ')';
  }
  return result;
}

std::string StatusPage(const TAdminContext& context) {
  const TSettingsValues values = context.Settings.Values();
  // Reloads at the statusrefresh interval and shows no menu, since this page links to the other
  // pages itself.
  std::string page = PageHeader(values, TPageRefresh::On, TPageMenu::Off);
  page += "<B>Mailwick Status</B><BR><BR>";

  // The totals are 64-bit, so byte sums across many accounts fit.
  int64_t inboundCount = 0, inboundBytes = 0, outboundCount = 0, outboundBytes = 0;
  for (const TClientRec& client : context.Settings.Clients()) {
    TFolderListing inbound = context.Store.ListInbound(client);
    inboundCount += inbound.Count;
    inboundBytes += inbound.Bytes;
    TFolderListing outbound = context.Store.ListOutbound(client);
    outboundCount += outbound.Count;
    outboundBytes += outbound.Bytes;
  }

  page += "<TABLE>";
  page += "<TR><TD WIDTH=\"25%\"><B>Mail Summary</B></TD><TD WIDTH=\"50%\"></TD><TD WIDTH=\"25%\"></TD></TR>";
  page += "<TR><TD><A HREF=\"mailboxes\">Mailboxes</A></TD><TD>Inbound=" + Decimal(inboundCount) + " (" +
          Kilobytes(inboundBytes) + "kb), Outbound=" + Decimal(outboundCount) + " (" + Kilobytes(outboundBytes) +
          "kb)";
  // The relay folder is read, and its total shown, only when the relay service is switched on.
  if (values.relay) {
    TFolderListing relay = context.Store.ListRelay();
    page += ", Relay=" + Decimal(relay.Count) + " (" + Kilobytes(relay.Bytes) + "kb)";
  }
  page += "</TD></TR>";

  page += "<TR><TD>&nbsp</TD><TD>";
  page += "<TR><TD><B>Active Services</B></TD><TD><B>Stats (last " + Decimal(values.daystokeeplogs) +
          " days)</B></TD></TR>";

  // The rows stay open: the next row's start follows directly.
  page += "<TR><TD><A HREF=\"log?log=local\">Local Mail Delivery</A></TD>";
  // Local delivery has no switch, so this row is always present; each "Local mail from" in the
  // local log counts as one message.
  page += "<TD>" + Decimal(CountOccurrences(LogPage(context, "local"), "Local mail from")) + " msgs delivered</TD>";
  if (values.deliver) {
    page += "<TR><TD><A HREF=\"log?log=delivery\">External Mail Delivery</A></TD>";
    page += "<TD>" + Decimal(SumNumbersBefore(LogPage(context, "delivery"), " messages sent")) +
            " msgs delivered</TD>";
    // The form has no action, so the button posts deliver=now back to the status page's own
    // address.
    page += "<TD><FORM METHOD=\"POST\"><BUTTON TYPE=\"SUBMIT\" NAME=\"deliver\" VALUE=\"now\">Deliver Now</BUTTON>"
            "</FORM></TD>";
  }
  if (values.retrieve) {
    page += "<TR><TD><A HREF=\"log?log=retrieval\">Fetch Mail</A></TD>";
    page += "<TD>" + Decimal(SumNumbersAfter(LogPage(context, "retrieval"), ": Retrieved ")) +
            " msgs retrieved</TD>";
  }
  if (values.pop) {
    page += "<TR><TD><A HREF=\"log?log=pop\">Pop Server</A></TD>";
    page += "<TD>" + Decimal(CountOccurrences(LogPage(context, "pop"), "RETR ")) + " msgs delivered</TD>";
  }
  if (values.smtp) {
    // The SMTP log is fetched once and searched three times: for received messages, trapped relays
    // and rejected connections.
    const std::string log = LogPage(context, "smtp");
    page += "<TR><TD><A HREF=\"log?log=smtp\">Smtp Server</A></TD>";
    page += "<TD>" + Decimal(CountOccurrences(log, "Message received from: ")) + " msgs received" + ", " +
            Decimal(CountOccurrences(log, "Relay from ")) + " relays trapped" + ", " +
            Decimal(CountOccurrences(log, "Connection Rejected: ")) + " connections rejected</TD>";
  }
  if (values.web) {
    page += "<TR><TD><A HREF=\"log?log=web\">Web Server</A></TD>";
    // Only ": GET" is counted, so posted forms do not add to the hits.
    page += "<TD>" + Decimal(CountOccurrences(LogPage(context, "web"), ": GET")) + " hits</TD>";
  }

  page += "<TR><TD>&nbsp</TD><TD>";
  page += "<TR><TD><B>Configuration</B></TD><TD></TD></TR>";
  page += "<TR><TD><A HREF=\"accounts\">Accounts</A></TD></TR>";
  page += "<TR><TD><A HREF=\"options\">Options</A></TD></TR>";
  page += "<TR><TD><A HREF=\"tools\">TCP/IP Tools</A></TD></TR>";
  page += "</TABLE><BR><BR></BODY></HTML>";
  return page;
}

std::string MailboxesPage(const TAdminContext& context) {
  const TSettingsValues values = context.Settings.Values();
  // Refreshes like the status page but shows the menu.
  std::string page = PageHeader(values, TPageRefresh::On, TPageMenu::On);
  page += "<B>Mailboxes</B><BR><BR>";
  page += "<TABLE WIDTH=100%><TR><TD WIDTH=50%><B>Client</B></TD><TD WIDTH=25%><B>Inbound</B></TD>"
          "<TD WIDTH=25%><B>Outbound</B></TD></TR>";
  for (const TClientRec& client : context.Settings.Clients()) {
    TFolderListing inbound = context.Store.ListInbound(client);
    TFolderListing outbound = context.Store.ListOutbound(client);
    page += "<TR><TD>" + H(client.address) + "</TD>";
    page += "<TD><A HREF=\"mailin?account=" + Q(client.address) + "\">" + Decimal(inbound.Count) + " (" +
            Decimal(inbound.Bytes) + ")</A></TD>";
    page += "<TD><A HREF=\"mailout?account=" + Q(client.address) + "\">" + Decimal(outbound.Count) + " (" +
            Decimal(outbound.Bytes) + ")</A></TD></TR>";
  }
  if (values.relay) {
    TFolderListing relay = context.Store.ListRelay();
    page += "<TR><TD>&nbsp</TD></TR><TR><TD>Relay</TD><TD></TD>";
    // account=relay is what OutboundList turns into the relay list.
    page += "<TD><A HREF=\"mailout?account=relay\">" + Decimal(relay.Count) + " (" + Decimal(relay.Bytes) +
            ")</A></TD></TR>";
  }
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string InboundList(const TAdminContext& context, std::string_view account) {
  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::On, TPageMenu::On);
  // The requested account is echoed, escaped, even when it matches no account.
  page += "<B>" + H(account) + "</B><BR><BR>" + "<B>Inbound</B><BR><BR>" + "<TABLE WIDTH=100%>";
  page += "<TR><TD WIDTH=25%><B>Date</B></TD><TD WIDTH=35%><B>From</B></TD><TD WIDTH=30%><B>Subject</B></TD>"
          "<TD WIDTH=10%><B>Size</B></TD></TR>";
  const std::optional<std::string> folderName = AccountFolderName(context.Settings, account);
  for (const TListedMessage& listed : LoadAccountHeaders(context, folderName, "inbound")) {
    const TMessage& message = listed.Message;
    page += "<TR><TD>" + H(message.Headers.Value("Date")) + "</TD>";
    page += "<TD><A HREF=\"mail?file=" + Q(*folderName + "/inbound/" + listed.FileName) + "\">" + SenderText(message) +
            "</A></TD>";
    // substr copies at most kInboundSubjectLength bytes; a shorter subject is kept whole.
    page += "<TD>" + H(message.Subject.substr(0, kInboundSubjectLength)) + "</TD>";
    page += "<TD>" + Decimal(static_cast<int64_t>(listed.Size)) + "</TD></TR>";
  }
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string OutboundList(const TAdminContext& context, std::string_view account) {
  // "relay" in any case, such as RELAY, goes to the relay list before any account lookup.
  if (SameText(account, "relay")) return RelayList(context);
  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::On, TPageMenu::On);
  page += "<B>" + H(account) + "</B><BR><BR>" + "<B>Outbound</B><BR><BR>" + "<TABLE WIDTH=100%>";
  page += "<TR><TD WIDTH=25%><B>Date</B></TD><TD WIDTH=35%><B>To</B></TD><TD WIDTH=30%><B>Subject</B></TD>"
          "<TD WIDTH=10%><B>Size</B></TD></TR>";
  const std::optional<std::string> folderName = AccountFolderName(context.Settings, account);
  for (const TListedMessage& listed : LoadAccountHeaders(context, folderName, "outbound")) {
    const TMessage& message = listed.Message;
    page += "<TR><TD>" + H(message.Headers.Value("Date")) + "</TD>";
    page += "<TD><A HREF=\"mail?file=" + Q(*folderName + "/outbound/" + listed.FileName) + "\">" +
            H(message.Recipients.Text()) + "</A></TD>";
    page += "<TD>" + H(message.Subject) + "</TD>";
    page += "<TD>" + Decimal(static_cast<int64_t>(listed.Size)) + "</TD></TR>";
  }
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string RelayList(const TAdminContext& context) {
  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::On, TPageMenu::On);
  page += "<B>Outbound Relay</B><BR><BR>";
  page += "<TABLE WIDTH=100%>";
  page += "<TR><TD WIDTH=25%><B>Date</B></TD><TD><B>From</B></TD><TD><B>To</B></TD><TD><B>Size</B></TD></TR>";
  // The relay folder comes from the store, not from the request, so no account lookup is needed
  // here.
  for (const TListedMessage& listed : LoadMessageHeaders(context.Store.RelayFolder())) {
    const TMessage& message = listed.Message;
    page += "<TR><TD>" + H(message.Headers.Value("Date")) + "</TD>";
    // Relay links start with "/", as in /relay/1.msg, the form AdminMessagePath maps to the relay
    // folder instead of an account.
    page += "<TD><A HREF=\"mail?file=" + Q("/relay/" + listed.FileName) + "\">" + SenderText(message) +
            "</A></TD>";
    page += "<TD>" + H(message.Recipients.Text()) + "</TD>";
    page += "<TD>" + Decimal(static_cast<int64_t>(listed.Size)) + "</TD></TR>";
  }
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string MessageView(const TAdminContext& context, std::string_view file) {
  std::optional<std::string> path = AdminMessagePath(context.Settings, file);
  // A value AdminMessagePath rejects, and a file that no longer exists, both give an empty string.
  if (!path || !FileExists(*path)) return {};
  TMessage message;  // decoding mode: a MIME message is split into its parts
  message.LoadFromFile(*path);

  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::Off, TPageMenu::On);
  page += "<TABLE WIDTH=100%>";
  page += "<TR><TD WIDTH=30%><B>File:</B></TD><TD WIDTH=70%>" + H(file) + "</TD></TR>";
  AppendHeaderRows(page, message.Headers, "Headers:");
  AppendHeaderRows(page, message.ExtraHeaders, "XHeaders:");
  // The body is shown only when the content type is empty or begins with text/plain, so a charset
  // parameter may follow.
  if (message.ContentType.empty() || StartsWithText(message.ContentType, "text/plain")) {
    page += "<TR><TD>&nbsp</TD></TR>";
    page += "<TR><TD><B>Body</B></TD></TR>";
    // The body ends with a line break after its last line; bracket replacement and then escaping
    // apply to the whole text.
    page += "<TR><TD></TD><TD>" + EscapedMessageText(JoinLines(message.Body, true)) + "</TD></TR>";
  }
  int number = 0;
  for (const TMessagePart& part : message.MessageParts) {
    page += "<TR><TD>&nbsp</TD></TR>";
    // Parts are numbered from 1, using pre-increment.
    page += "<TR><TD><B>Part:</B></TD><TD>" + std::to_string(++number) + "</TD></TR>";
    page += "<TR><TD><B>Content Type:</B></TD><TD>" + EscapedMessageText(part.ContentType) + "</TD></TR>";
    page += "<TR><TD><B>Content Transfer:</B></TD><TD>" + EscapedMessageText(part.ContentTransfer) + "</TD></TR>";
    page += "<TR><TD><B>Boundary:</B></TD><TD>" + EscapedMessageText(part.Boundary) + "</TD></TR>";
    // Part text is shown only for non-empty text/plain text parts; it is escaped without bracket
    // replacement and without a final line break.
    if (part.Kind == TMessagePartKind::Text && StartsWithText(part.ContentType, "text/plain") && !part.Body.empty())
      page += "<TR><TD><B>Text:</B></TD><TD><Q>" + H(JoinLines(part.Body, false)) + "</Q></TD></TR>";
  }
  page += "</TABLE>";

  const std::string& sender = message.From.Address;
  size_t at = sender.find('@');
  const std::string domain = at == std::string::npos ? sender : sender.substr(at + 1);
  page += "<FORM METHOD=\"POST\">";
  page += "<TABLE WIDTH=\"100%\">";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"delete_email\"> Delete email</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"blacklist_email\"> Add to email blacklist</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"blacklist_domain\"> Add to domain blacklist</TD></TR>";
  page += "</TABLE><BR>";
  // The file value goes back as requested, escaped, so the post names the same message the page
  // showed.
  page += "<INPUT TYPE=\"HIDDEN\" NAME=\"filename\" VALUE=\"" + H(file) + "\">";
  page += "<INPUT TYPE=\"HIDDEN\" NAME=\"email\" VALUE=\"" + H(sender) + "\">";
  page += "<INPUT TYPE=\"HIDDEN\" NAME=\"domain\" VALUE=\"" + H(domain) + "\">";
  page += "<INPUT TYPE=\"HIDDEN\" NAME=\"page\" VALUE=\"" + H(FolderPartOf(file)) + "\">";
  page += "<BUTTON TYPE=\"SUBMIT\">Submit</BUTTON>";
  page += "</FORM>";
  page += "</BODY></HTML>";
  return page;
}

}  // namespace mailwick
