/*
 * Builds and queues the two plain-text notices sent after a refused relay attempt.
 * SendRelayAbuseNotice resolves the client's address to a host name through the supplied look-up
 * and takes the domain from the settings. It stamps one date and saves the sender notice as a new
 * message in the postmaster's outbound folder through the mail store. It then saves the abuse
 * notice there too, unless the look-up gave error text. Both text builders can also be called
 * alone, and they share Lines and FromLine for their CR LF framing and sender line.
 */
#include "core/relay_abuse_notice.h"

#include <chrono>
#include <exception>

#include "message/mail_date.h"
#include "platform/files.h"

namespace mailwick {

namespace {

constexpr std::string_view kCRLF = "\r\n";

// Every line gets CR LF, the last one included, so the notices' closing "", ".", "" yields a blank
// line, a line holding ".", and another blank line.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += kCRLF;
  }
  return text;
}

std::string FromLine(std::string_view domain) {
  return "From: \"Postmaster\" <postmaster@" + std::string(domain) + ">";
}

void Queue(TMailStore& store, const std::string& folder, const std::string& text) {
  store.SaveNewMessageText(folder, text);
}

}  // namespace

std::string SenderRelayNoticeText(std::string_view domain, std::string_view senderAddress, std::string_view date) {
  return Lines({FromLine(domain), "To: " + std::string(senderAddress), "Subject: Attempted Relay",
                "Date: " + std::string(date), "Content-Type: text/plain", "",
                "This system does not support relay requests.", "Please do not attempt to do this again.",
                "Your administrator has been notified.", "", ".", ""});
}

std::string AbuseRelayNoticeText(std::string_view domain, std::string_view host, std::string_view senderAddress,
                                 std::string_view date) {
  return Lines({FromLine(domain), "To: abuse@" + std::string(host), "Subject: Attempted Relay",
                "Date: " + std::string(date), "Content-Type: text/plain", "",
                "re mail account: " + std::string(senderAddress),
                "The above mentioned mail account is attempting to use this system as a relay station.",
                "Please take appropriate steps to prevent this from happening again.", "", ".", ""});
}

void SendRelayAbuseNotice(std::string_view senderAddress, std::string_view clientIP, const TSettings& settings,
                          TLogs& logs, TMailStore& store, const TReverseLookup& reverseLookup) {
  logs.LogLine(TLogName::Smtp, "Sending abuse message to " + std::string(senderAddress));
  try {
    // This runs inside the try block, so a look-up that throws is caught below and logged instead
    // of reaching the caller.
    const std::string host = reverseLookup(std::string(clientIP));
    logs.LogLine(TLogName::Smtp, std::string(clientIP) + " -> " + host);

    const std::string domain = settings.Values().domain;
    // The postmaster account's own outbound; not created here, so without
    // that account the save fails and says so in the log.
    const std::string folder = store.OutboundFolder("postmaster@" + domain);
    // The date is taken once and used by both notices, so they carry the same stamp.
    const std::string date = FormatMailDate(std::chrono::system_clock::now());
    // The sender notice is saved first, so if the abuse notice then fails, this one stays queued.
    Queue(store, folder, SenderRelayNoticeText(domain, senderAddress, date));
    // A failed look-up reads "Error: <code>"; a host name holding that word
    // is passed over the same way.
    if (host.find("Error") == std::string::npos)
      Queue(store, folder, AbuseRelayNoticeText(domain, host, senderAddress, date));
  } catch (const std::exception& failure) {
    logs.LogLine(TLogName::Local, "Error creating relay abuse mail: " + std::string(failure.what()));
  } catch (...) {
    logs.LogLine(TLogName::Local, "Error creating relay abuse mail: Unknown failure");
  }
}

}  // namespace mailwick
