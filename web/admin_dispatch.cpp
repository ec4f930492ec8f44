/*
 * Serves every admin request. Dispatch holds a ClientServed tray scope for the whole call and
 * answers forbidden requests with 403. Otherwise it routes GET and POST by the upper-cased
 * document, either to page builders or to handlers that change settings, accounts and stored
 * messages. The body is first set to an "Unrecognised command" text, which stays whenever no route
 * or handler replaces it. Each change takes ChangeLock, copies the current settings or account
 * table, edits the copy, then publishes it and saves it to file before the follow-up page is
 * built.
 */
#include "web/admin_dispatch.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "web/admin_log_tool_pages.h"
#include "web/admin_message_files.h"
#include "web/admin_option_pages.h"
#include "web/admin_request_guard.h"
#include "web/admin_status_pages.h"

namespace mailwick {

namespace {

inline constexpr std::string_view kSwitchOn = "on";  // what a browser sends for a ticked box

// The first parameter item as sent; the tools and deliver forms send one.
const std::string& FirstParam(const THTTPRequestInfo& request) {
  // A request with no parameters throws here, and the engine answers it with a 500 that carries
  // this text.
  if (request.Params.empty()) throw std::out_of_range("List index out of bounds (0)");
  return request.Params.front();
}

// Account fields are cut before their first CR: the engine joins the query
// of the form's address to the last field with CR LF.
std::string AccountValue(const THTTPRequestInfo& request, std::string_view name) {
  std::string value = request.ParamValue(name);
  size_t cr = value.find('\r');
  // A value such as "pw\r\n..." keeps only "pw".
  if (cr != std::string::npos) value.erase(cr);
  return value;
}

void FillAccount(TClientRec& client, const THTTPRequestInfo& request) {
  client.address = AccountValue(request, "address");
  client.username = AccountValue(request, "username");
  client.password = AccountValue(request, "password");
  client.pophost = AccountValue(request, "pophost");
  // A port that is missing or not a number is stored as 0, which the fetcher treats as an account
  // without an uplink.
  client.popport = ParseInt32(AccountValue(request, "popport")).value_or(0);
}

bool SwitchValue(const THTTPRequestInfo& request, std::string_view name) {
  // Only the exact text "on" counts as ticked; any other value reads as off.
  return request.ParamValue(name) == kSwitchOn;
}

int32_t IntegerValue(const THTTPRequestInfo& request, std::string_view name, int32_t current) {
  // An unreadable or out-of-int32 value keeps the current setting instead of failing the form.
  return ParseInt32(request.ParamValue(name)).value_or(current);
}

}  // namespace

TAdminDispatcher::TAdminDispatcher(TAdminContext context) : Site(std::move(context)) {}

void TAdminDispatcher::Dispatch(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  // The scope object lives until Dispatch returns or throws, so it also covers the early 403
  // return.
  TTrayStateScope session(Site.MainWindow, TTrayState::ClientServed);
  response.ContentText = "Unrecognised command: " + request.Command + " " + request.Document;
  if (IsForbiddenAdminRequest(request)) {
    response.SetResponseNo(kHTTPStatusForbidden);
    response.ContentText = "Forbidden";
    return;
  }
  if (request.Command == "GET") {
    response.Server.clear();
    DispatchGet(request, response);
  } else if (request.Command == "POST") {
    DispatchPost(request, response);
  }
}

void TAdminDispatcher::DispatchGet(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  // Upper-casing lets the document match in any letter case, e.g. "/mailin" and "/MailIn";
  // parameter values are used as sent.
  const std::string document = UpperCase(request.Document);
  std::string& page = response.ContentText;
  if (document == "/") page = StatusPage(Site);
  else if (document == "/MAILBOXES") page = MailboxesPage(Site);
  else if (document == "/MAILIN") page = InboundList(Site, request.ParamValue("account"));
  else if (document == "/MAILOUT") page = OutboundList(Site, request.ParamValue("account"));
  else if (document == "/MAIL") page = MessageView(Site, request.ParamValue("file"));
  else if (document == "/LOG") page = LogPage(Site, request.ParamValue("log"));
  else if (document == "/OPTIONS") page = OptionsPage(Site);
  else if (document == "/ACCOUNTS") page = AccountsPage(Site);
  else if (document == "/TOOLS") page = ToolsPage(Site);
  else if (document == "/EDITACCOUNT") page = EditAccountPage(Site, request.ParamValue("account"));
  else if (document == "/NEWACCOUNT") page = NewAccountPage(Site);
  else if (document == "/DELETEACCOUNT") DeleteAccount(request, response);
}

void TAdminDispatcher::DispatchPost(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  const std::string document = UpperCase(request.Document);
  if (document == "/OPTIONS") response.ContentText = SaveOptions(request);
  else if (document == "/EDITACCOUNT") EditAccount(request, response);
  else if (document == "/NEWACCOUNT") response.ContentText = NewAccount(request);
  else if (document == "/TOOLS") RunTool(request, response);
  else if (document == "/MAIL") MessageAction(request, response);
  else if (document == "/") response.ContentText = DeliverNow(request);
}

std::string TAdminDispatcher::SaveOptions(const THTTPRequestInfo& request) {
  // Held across the save and the rebuilt page, so two posts of this form apply one after the
  // other.
  std::lock_guard guard(ChangeLock);
  TSettingsValues values = Site.Settings.Values();
  values.deliver = SwitchValue(request, "delivery");
  values.retrieve = SwitchValue(request, "retrieval");
  values.pop = SwitchValue(request, "pop");
  values.smtp = SwitchValue(request, "smtp");
  values.relay = SwitchValue(request, "relay");
  values.web = SwitchValue(request, "web");
  values.webroot = request.ParamValue("webroot");
  // A port out of range refuses the whole form: nothing of it takes effect,
  // in memory or in the file.
  int32_t port = IntegerValue(request, "webport", values.webport);
  // Thrown before SetValues, so a refused port leaves both the settings and the file unchanged.
  // For example, "70000" is refused, while "abc" keeps the current port.
  if (port < 0 || port > 65535) throw std::out_of_range(kRangeCheckError);
  values.webport = static_cast<uint16_t>(port);
  values.debug = SwitchValue(request, "debug");
  values.delivertimer = IntegerValue(request, "deliveryinterval", values.delivertimer);
  values.statusrefresh = IntegerValue(request, "statusrefresh", values.statusrefresh);
  values.daystokeeplogs = IntegerValue(request, "days", values.daystokeeplogs);
  values.dnshost = request.ParamValue("dnshost");
  values.domain = request.ParamValue("domain");
  Site.Settings.SetValues(values);
  Site.Settings.SaveSettings();
  return OptionsPage(Site);
}

void TAdminDispatcher::EditAccount(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  // Preset so that an unknown account leaves the error text as the response.
  response.ContentText = kAccountError;
  std::string username;
  {
    std::lock_guard guard(ChangeLock);
    std::vector<TClientRec> clients = Site.Settings.Clients();
    const std::string name = request.ParamValue("account");
    // Takes the first account whose username matches, ignoring letter case; the address is not
    // compared.
    auto found = std::find_if(clients.begin(), clients.end(),
                              [&](const TClientRec& client) { return SameText(client.username, name); });
    if (found == clients.end()) return;
    FillAccount(*found, request);
    // Read after FillAccount, so a form that renames the account shows the page under its new
    // name.
    username = found->username;
    Site.Settings.SetClients(std::move(clients));
    Site.Settings.SaveSettings();
  }
  response.ContentText = EditAccountPage(Site, username);
}

std::string TAdminDispatcher::NewAccount(const THTTPRequestInfo& request) {
  TClientRec client;
  FillAccount(client, request);
  {
    std::lock_guard guard(ChangeLock);
    std::vector<TClientRec> clients = Site.Settings.Clients();
    // Appended as sent; edit and delete later find the first account whose username matches.
    clients.push_back(client);
    Site.Settings.SetClients(std::move(clients));
    Site.Settings.SaveSettings();
  }
  return EditAccountPage(Site, client.username);
}

void TAdminDispatcher::DeleteAccount(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  {
    std::lock_guard guard(ChangeLock);
    std::vector<TClientRec> clients = Site.Settings.Clients();
    const std::string name = request.ParamValue("account");
    auto found = std::find_if(clients.begin(), clients.end(),
                              [&](const TClientRec& client) { return SameText(client.username, name); });
    // For an unknown account this returns with the "Unrecognised command" text from Dispatch still
    // in the body.
    if (found == clients.end()) return;
    // The account's folders and messages stay on disk.
    clients.erase(found);
    Site.Settings.SetClients(std::move(clients));
    Site.Settings.SaveSettings();
  }
  response.ContentText = AccountsPage(Site);
}

void TAdminDispatcher::RunTool(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  const std::string& item = FirstParam(request);
  const std::string upper = UpperCase(item);
  // The offsets 10, 8 and 15 are the prefix lengths, so each tool gets the text after "=" in its
  // original case. For example, "dnstext=example.com" gives "example.com". An item that matches no
  // prefix leaves the default text.
  if (upper.starts_with("WHOISTEXT="))
    response.ContentText = WhoisResult(Site, std::string_view(item).substr(10));
  else if (upper.starts_with("DNSTEXT="))
    response.ContentText = MailExchangerResult(Site, std::string_view(item).substr(8));
  else if (upper.starts_with("REVERSEDNSTEXT="))
    response.ContentText = ReverseLookupResult(std::string_view(item).substr(15));
}

void TAdminDispatcher::MessageAction(const THTTPRequestInfo& request, THTTPResponseInfo& response) {
  {
    std::lock_guard guard(ChangeLock);
    // One action per post, checked in this order: delete, then blacklist address, then blacklist
    // domain.
    if (request.ParamValue("delete_email") == kSwitchOn) {
      // Only paths that AdminMessagePath builds are touched; a name it refuses, or a file already
      // gone, is skipped without an error.
      std::optional<std::string> path = AdminMessagePath(Site.Settings, request.ParamValue("filename"));
      if (path && FileExists(*path)) {
        {
          // Under the folder's lock, so no renumbering of that folder moves
          // another message to this name meanwhile.
          TMailStore::TFolderLock folderLock = Site.Store.LockFolder(FolderOf(*path));
          // Checked again under the lock, because the file may have gone between the first check
          // and taking the lock.
          if (FileExists(*path) && !DeleteFile(*path))
            throw std::runtime_error("Cannot delete message file " + request.ParamValue("filename"));
        }
        Site.Store.RenumberAllInbounds();
      }
    } else if (request.ParamValue("blacklist_email") == kSwitchOn) {
      Site.Blacklists.AddToEmailBlacklist(request.ParamValue("email"));
      Site.Store.SweepAllSpam();
    } else if (request.ParamValue("blacklist_domain") == kSwitchOn) {
      Site.Blacklists.AddToDomainBlacklist(request.ParamValue("domain"));
      Site.Store.SweepAllSpam();
    }
  }

  const std::string folder = request.ParamValue("page");
  if (size_t inbound = folder.find("/inbound/"); inbound != std::string::npos)
    response.ContentText = InboundList(Site, std::string_view(folder).substr(0, inbound));
  else if (size_t outbound = folder.find("/outbound/"); outbound != std::string::npos)
    response.ContentText = OutboundList(Site, std::string_view(folder).substr(0, outbound));
  else if (folder.find("/relay/") != std::string::npos)
    response.ContentText = RelayList(Site);
}

std::string TAdminDispatcher::DeliverNow(const THTTPRequestInfo& request) {
  // "Deliver Now" is the button's label, "now" its value, which is what a
  // browser really sends; both start a run.
  const std::string item = UpperCase(FirstParam(request));
  // Only posts WM_DELIVERNOW to the main window; the status page is built and returned right after
  // the post.
  if (item == "DELIVER=DELIVER NOW" || item == "DELIVER=NOW") Site.MainWindow.PostToMainWindow(WM_DELIVERNOW);
  return StatusPage(Site);
}

}  // namespace mailwick
