/*
 * Builds the log pages and the tools page as HTML and runs the three network tools for the
 * dispatcher. A log page looks its name up in a fixed table, then shows the log's file followed by
 * the lines still buffered, each escaped and given its own break. The whois and DNS tools build a
 * fresh client from the context on each call and return a caught failure's escaped text as the
 * result.
 */
#include "web/admin_log_tool_pages.h"

#include <array>
#include <exception>
#include <utility>

#include "delivery/dns_records.h"
#include "platform/files.h"
#include "platform/reverse_lookup.h"
#include "web/admin_page_frame.h"
#include "web/html_escape.h"
#include "web/whois_client.h"

namespace mailwick {

namespace {

inline constexpr int kMailExchangerTimeoutMs = 5000;

struct TLogPageName {
  std::string_view Name;
  TLogName Log;
  std::string_view Title;
};

// Looked up by the exact lower-case name taken from the request's "log" parameter.
constexpr std::array<TLogPageName, 6> kLogPages = {{
    {"local", TLogName::Local, "Local Mail Delivery Log"},
    {"delivery", TLogName::Delivery, "External Mail Delivery Log"},
    {"retrieval", TLogName::Retrieval, "Fetch Mail Log"},
    {"pop", TLogName::Pop, "Pop Server Log"},
    {"smtp", TLogName::Smtp, "Smtp Server Log"},
    {"web", TLogName::Web, "Web Server Log"},
}};

const TLogPageName* FindLogPage(std::string_view name) {
  for (const TLogPageName& page : kLogPages)
    if (page.Name == name) return &page;
  return nullptr;
}

// Each line of the file, escaped and followed by "<BR>": the line ends (LF,
// a CR before it too) become the breaks, the last line gets one as well.
void AppendFileLines(std::string& page, const std::string& text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t feed = text.find('\n', begin);
    size_t end = feed == std::string::npos ? text.size() : feed;
    // A CR is dropped only when it stands directly before an LF. "a\r\nb" gives "a<BR>b<BR>", and
    // a final LF adds no empty line.
    size_t lineEnd = (feed != std::string::npos && end > begin && text[end - 1] == '\r') ? end - 1 : end;
    page += HTMLEscape(std::string_view(text).substr(begin, lineEnd - begin)) + "<BR>";
    begin = feed == std::string::npos ? text.size() : feed + 1;
  }
}

std::string ReplaceLineFeeds(const std::string& text) {
  std::string result;
  for (char c : text) {
    if (c == '\n')
      result += "<BR>";
    else
      result += c;
  }
  return result;
}

}  // namespace

std::optional<std::string> LogTitle(std::string_view name) {
  const TLogPageName* page = FindLogPage(name);
  if (!page) return std::nullopt;
  return std::string(page->Title);
}

std::string LogPage(const TAdminContext& context, std::string_view name) {
  const TLogPageName* log = FindLogPage(name);
  // An unknown name gives an empty body, without even the page header.
  if (!log) return {};
  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::On, TPageMenu::On);
  page += "<B>" + std::string(log->Title) + "</B><BR>";
  // When TryReadWholeFile gives nothing, the file part is left out and the buffered lines still
  // follow.
  if (std::optional<std::string> text = TryReadWholeFile(context.Logs.LogFilePath(log->Log)))
    AppendFileLines(page, *text);
  for (const std::string& line : context.Logs.LogBufferLines(log->Log)) page += HTMLEscape(line) + "<BR>";
  page += "</BODY></HTML>";
  return page;
}

std::string ToolsPage(const TAdminContext& context) {
  std::string page = PageHeader(context.Settings.Values(), TPageRefresh::Off, TPageMenu::On);
  page += "<B>TCP/IP Tools</B><BR><BR>";
  page += "<TABLE>";
  // Each form posts a single field, so the dispatcher's first parameter is "name=value" with one
  // of the three prefixes it checks.
  page += "<TR><FORM METHOD=\"POST\"><TD>Who Is</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"whoistext\"></TD>"
          "<TD><BUTTON TYPE=\"SUBMIT\">Submit</BUTTON></TD></FORM></TR>";
  page += "<TR><FORM METHOD=\"POST\"><TD>Dns Mail</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"dnstext\"></TD>"
          "<TD><BUTTON TYPE=\"SUBMIT\">Submit</BUTTON></TD></FORM></TR>";
  page += "<TR><FORM METHOD=\"POST\"><TD>Reverse Dns</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"reversednstext\"></TD>"
          "<TD><BUTTON TYPE=\"SUBMIT\">Submit</BUTTON></TD></FORM></TR>";
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string WhoisResult(const TAdminContext& context, std::string_view query) {
  TWhois whois;
  whois.Host = context.Tools.WhoisHost;
  whois.Port = context.Tools.WhoisPort;
  try {
    // Escaped first and the LFs replaced afterwards, so the inserted "<BR>" stays markup while the
    // answer's own text stays literal.
    return ReplaceLineFeeds(HTMLEscape(whois.WhoIs(query)));
  } catch (const std::exception& failure) {
    // A failure becomes the response text instead of a 500 from the engine.
    return HTMLEscape(failure.what());
  }
}

std::string MailExchangerResult(const TAdminContext& context, std::string_view domain) {
  TDNSResolver resolver;
  resolver.Host = context.Settings.Values().dnshost;
  resolver.Port = context.Tools.DNSPort;
  resolver.QueryRecords = {TQueryType::MX};
  resolver.AllowRecursiveQueries = true;
  resolver.ReceiveTimeout = kMailExchangerTimeoutMs;
  try {
    resolver.Resolve(domain);
  } catch (const std::exception& failure) {
    // A failed look-up returns before the result is read.
    return HTMLEscape(failure.what());
  }
  const TQueryResult& result = resolver.QueryResult();
  std::string text = "Domain Name: " + HTMLEscape(result.QuestionName) + "<BR>";
  // One "Server: " line for each record the result holds, written by RecordText; with no records,
  // only the domain line is returned.
  for (const TResultRecord& record : result.Records) text += "Server: " + HTMLEscape(RecordText(record)) + "<BR>";
  return text;
}

// The address goes on as sent, and whatever ReverseLookup returns, name or failure text, is
// escaped the same way.
std::string ReverseLookupResult(std::string_view address) { return HTMLEscape(ReverseLookup(std::string(address))); }

}  // namespace mailwick
