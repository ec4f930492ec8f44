/*
 * Builds the opening HTML shared by the admin pages. It writes a head that can add a UTF-8 content
 * type and a reload every statusrefresh seconds, then the body colour, then, optionally, the line
 * of menu links.
 */
#include "web/admin_page_frame.h"

namespace mailwick {

std::string PageHeader(const TSettingsValues& values, TPageRefresh refresh, TPageMenu menu) {
  std::string page = "<HTML>";
  if (refresh == TPageRefresh::On) {
    page += "<HEAD>";
    page += "<meta HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=UTF-8\">";
    // With statusrefresh 30 the tag reads content="30", so the browser reloads the page every 30
    // seconds.
    page += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(values.statusrefresh) + "\">";
    page += "<TITLE>Mailwick</TITLE></HEAD>";
  } else {
    page += "<HEAD><TITLE>Mailwick</TITLE></HEAD>";
  }
  page += "<BODY BGCOLOR=\"#FFEADA\">";
  if (menu == TPageMenu::On) {
    // Relative links: every page of the site lives at the top level.
    page += "<A HREF=\"/\">Main Menu</A> | ";
    page += "<A HREF=\"mailboxes\">Mailboxes</A> | ";
    page += "<A HREF=\"accounts\">Accounts</A> | ";
    page += "<A HREF=\"options\">Options</A> | ";
    page += "<A HREF=\"tools\">TCP/IP Tools</A>";
    page += "<BR><BR>";
  }
  return page;
}

}  // namespace mailwick
