/*
 * Builds the HTML of the admin site's options page, account list, and edit and new account forms
 * as strings. Each page starts with the shared page header, with the menu shown and no reload.
 * Settings text is HTML-escaped before it enters element text or attribute values. Account names
 * placed in a link query are first query-encoded and then escaped. Each form posts with no action,
 * so the browser sends it to the address the page came from, using the field names set here.
 */
#include "web/admin_option_pages.h"

#include <optional>

#include "web/admin_page_frame.h"
#include "web/html_escape.h"

namespace mailwick {

namespace {

// Replaces the five characters HTML treats specially, so settings text can sit in element text or
// a double-quoted attribute.
std::string H(std::string_view text) { return HTMLEscape(text); }
// Order matters: the value is percent-encoded for the query first, then escaped for the attribute.
// For example, "a b&c" becomes "a%20b%26c", which the escape leaves as it is.
std::string Q(std::string_view text) { return HTMLEscape(QueryValueEncode(text)); }

// Spaces surround the attribute, so the tag reads the same whether the box is ticked or the empty
// string is used.
std::string Checked(bool on) { return on ? " CHECKED=\"CHECKED\" " : ""; }

// Every configuration page opens without a reload tag, so a form being filled in is not replaced
// by a refresh, and with the menu line shown.
std::string Frame(const TAdminContext& context) {
  return PageHeader(context.Settings.Values(), TPageRefresh::Off, TPageMenu::On);
}

// Label and name are page constants placed raw; only the value is escaped, since it comes from the
// account record or from the request.
std::string AccountField(std::string_view label, std::string_view name, std::string_view value) {
  return "<P><TR><TD>" + std::string(label) + "</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"" + std::string(name) +
         "\" VALUE=\"" + H(value) + "\" SIZE=\"25\"></TD></TR></P>";
}

// No VALUE attribute, so the browser shows the box empty.
std::string EmptyAccountField(std::string_view label, std::string_view name) {
  return "<P><TR><TD>" + std::string(label) + "</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"" + std::string(name) +
         "\" SIZE=\"25\"></TD></TR></P>";
}

}  // namespace

// One copy of the settings values is taken, so every field on the page comes from the same
// snapshot.
std::string OptionsPage(const TAdminContext& context) {
  const TSettingsValues v = context.Settings.Values();
  std::string page = Frame(context);
  page += "<B>Options</B><BR><BR>";
  page += "<FORM METHOD=\"POST\">";
  page += "<TABLE WIDTH=\"90%\">";
  page += "<TR><TD WIDTH=\"35%\"><B>Services</B></TD><TD WIDTH=\"65%\"></TD></TR>";
  // A browser posts a checkbox's name only when the box is ticked; an unticked box sends nothing
  // under its name.
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"delivery\"" + Checked(v.deliver) + "> Deliver Mail</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"retrieval\"" + Checked(v.retrieve) +
          "> Fetch Uplink Mail</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"pop\"" + Checked(v.pop) + "> Pop Server</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"smtp\"" + Checked(v.smtp) + "> Smtp Server</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"relay\"" + Checked(v.relay) + "> Relay Mail</TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"web\"" + Checked(v.web) + "> Web Server</TD>";
  // Numbers from std::to_string need no escaping; the root path is text and is escaped.
  page += "<TD>Port <INPUT TYPE=\"TEXT\" NAME=\"webport\" VALUE=\"" + std::to_string(v.webport) +
          "\" SIZE=\"5\">&nbsp&nbsp&nbsp&nbsp Root Path <INPUT TYPE=\"TEXT\" NAME=\"webroot\" VALUE=\"" +
          H(v.webroot) + "\" SIZE=\"45\"></TD></TR>";
  page += "<TR><TD><INPUT TYPE=\"CHECKBOX\" NAME=\"debug\"" + Checked(v.debug) + "> Log Debug Info</TD></TR>";
  // Spacer row before the General section.
  page += "<TR><TD>&nbsp</TD><TD>";
  page += "<TR><TD><B>General</B></TD></TR>";
  page += "<TR><TD>Delivery Interval (seconds)</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"deliveryinterval\" VALUE=\"" +
          std::to_string(v.delivertimer) + "\" SIZE=\"6\"></TD></TR>";
  page += "<TR><TD>Status Refresh Interval (seconds)</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"statusrefresh\" VALUE=\"" +
          std::to_string(v.statusrefresh) + "\" SIZE=\"6\"></TD></TR>";
  page += "<TR><TD>Domain</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"domain\" VALUE=\"" + H(v.domain) +
          "\" SIZE=\"15\"></TD></TR>";
  page += "<TR><TD>Dns Host</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"dnshost\" VALUE=\"" + H(v.dnshost) +
          "\" SIZE=\"15\"></TD></TR>";
  page += "<TR><TD>Days To Keep Logs</TD><TD><INPUT TYPE=\"TEXT\" NAME=\"days\" VALUE=\"" +
          std::to_string(v.daystokeeplogs) + "\" SIZE=\"6\"></TD></TR>";
  page += "</TABLE><BR>";
  page += "<BUTTON TYPE=\"SUBMIT\">Submit</BUTTON>";
  page += "</FORM></BODY></HTML>";
  return page;
}

// One row per client, in the order Clients() returns them.
std::string AccountsPage(const TAdminContext& context) {
  std::string page = Frame(context);
  page += "<B>Accounts</B><BR><BR>";
  page += "<TABLE WIDTH=100%><TR><TD WIDTH=20%><B>Client</B></TD><TD WIDTH=40%><B>Address</B></TD>"
          "<TD WIDTH=40%><B>Pop Host</B></TD></TR>";
  for (const TClientRec& client : context.Settings.Clients()) {
    // The user name links to the edit page, with the name query-encoded and then escaped in the
    // account parameter.
    page += "<TR><TD><A HREF=\"editaccount?account=" + Q(client.username) + "\">" + H(client.username) +
            "</A></TD>";
    page += "<TD>" + H(client.address) + "</TD>";
    page += "<TD>" + H(client.pophost) + "</TD></TR>";
  }
  page += "<TR><TD>&nbsp</TD><TD>";
  // Relative link, resolved against the current page, which sits at the site's top level.
  page += "<TR><TD><A HREF=\"newaccount\">New Account</A></TD></TR>";
  page += "</TABLE></BODY></HTML>";
  return page;
}

std::string EditAccountPage(const TAdminContext& context, std::string_view name) {
  // An unknown name gives a default-constructed record, so the form renders with that record's
  // default values instead of failing.
  const TClientRec client = context.Settings.FindClientByUser(name).value_or(TClientRec{});
  std::string page = Frame(context);
  page += "<B>" + H(client.username) + "</B><BR><BR>";
  page += "<FORM METHOD=\"POST\"><TABLE>";
  // Keeps the name the page was requested for, apart from the User Name field, so the posted form
  // carries both the name it was opened for and any new one.
  page += AccountField("Current Name", "account", name);
  page += AccountField("User Name", "username", client.username);
  page += AccountField("Email", "address", client.address);
  page += AccountField("Password", "password", client.password);
  page += AccountField("Pop Host", "pophost", client.pophost);
  // The port is a number and is written with std::to_string, then escaped like the other values.
  page += AccountField("Pop Port", "popport", std::to_string(client.popport));
  page += "<P><TR><TD>&nbsp</TD><TD></P>";
  page += "</TABLE>";
  page += "<BUTTON TYPE=\"SUBMIT\">Submit</BUTTON>";
  page += "</FORM><BR><BR><BR>";
  // The delete link is a GET carrying the requested name, query-encoded and then escaped.
  page += "<A HREF=\"deleteaccount?account=" + Q(name) + "\">Delete Account</A>";
  page += "</BODY></HTML>";
  return page;
}

// Same fields as the edit form minus the current name, all empty; nothing is read from settings
// except what the page header uses.
std::string NewAccountPage(const TAdminContext& context) {
  std::string page = Frame(context);
  page += "<B>New Account</B><BR><BR>";
  page += "<FORM METHOD=\"POST\"><TABLE>";
  page += EmptyAccountField("User Name", "username");
  page += EmptyAccountField("Email", "address");
  page += EmptyAccountField("Password", "password");
  page += EmptyAccountField("Pop Host", "pophost");
  page += EmptyAccountField("Pop Port", "popport");
  page += "</TABLE>";
  page += "<BUTTON TYPE=\"SUBMIT\">Submit</BUTTON>";
  page += "</FORM></BODY></HTML>";
  return page;
}

}  // namespace mailwick
