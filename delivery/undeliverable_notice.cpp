#include "delivery/undeliverable_notice.h"

#include <optional>
#include <stdexcept>
#include <vector>

#include "core/logs.h"
#include "core/mail_store.h"
#include "core/settings.h"
#include "core/text.h"
#include "message/message.h"
#include "message/system_headers.h"

namespace mailwick {

namespace {

// Where the retry state of one outbound message stands.
struct TRetryState {
  TMailTime LastTry{};                // the last notice, else the message's date
  std::optional<size_t> LastTryLine;  // index of the "X-LAST-TRY" line, if any
  std::string Recipient;
};

TRetryState ReadRetryState(const TMessage& message) {
  TRetryState state;
  // A message without a date counts as dated long ago: its first failure is
  // reported at once.
  state.LastTry = message.Date.value_or(TMailTime{});
  const size_t lastTryValue = LastTryHeader.size() + 2;
  const size_t rcptToValue = RcptToHeader.size() + 2;
  for (size_t i = 0; i < message.Headers.Count(); ++i) {
    const std::string& line = message.Headers[i];
    if (line.starts_with(LastTryHeader)) {
      state.LastTryLine = i;
      // A stamp that cannot be read is treated as none: notifying once more
      // and rewriting the line beats never notifying again.
      const std::string text = line.size() > lastTryValue ? line.substr(lastTryValue) : std::string();
      state.LastTry = ParseMailDate(text).value_or(TMailTime{});
    } else if (line.starts_with(RcptToHeader)) {
      state.Recipient = line.size() > rcptToValue ? line.substr(rcptToValue) : std::string();
    }
  }
  return state;
}

TMessage BuildNotice(const TMessage& failed, const TRetryState& state, const std::string& domain, TMailTime now) {
  TMessage notice;
  notice.NoEncode = true;
  notice.NoDecode = true;
  notice.Headers.Add("From: \"Postmaster\" <postmaster@" + domain + ">");
  notice.Headers.Add("To: " + failed.From.Address);
  notice.Headers.Add("Subject: Undeliverable mail");
  notice.Headers.Add("Date: " + FormatMailDate(now));
  notice.Headers.Add("Content-Type: text/plain");

  const auto age = now - failed.Date.value_or(TMailTime{});
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(age).count();
  std::vector<std::string>& body = notice.Body;
  body.push_back("This notification is for your information only.");
  body.push_back("The following message is undeliverable after " + std::to_string(hours) + " hours.");
  body.push_back("Further attempts will be made to deliver the mail.");
  body.push_back("");
  body.push_back("Recipient: " + state.Recipient);
  body.push_back("");
  body.push_back("Transcript of the message follows.");
  body.push_back("");
  body.push_back("-----------------------------");
  body.push_back("");
  for (const std::string& line : failed.Headers) body.push_back(line);
  return notice;
}

}  // namespace

void NotifyUndeliverable(const std::string& path, const TSettings& settings, TLogs& logs, TMailStore& store,
                         TMailTime now) {
  try {
    TMessage message;
    message.NoEncode = true;
    message.NoDecode = true;
    message.LoadFromFile(path);

    TRetryState state = ReadRetryState(message);
    if (now - state.LastTry <= kNoticeInterval) return;

    // The notice goes only to an account of this system, into the folder that
    // account owns: the "From" line is written by whoever sent the message and
    // must not choose a path of its own.
    const std::string& sender = message.From.Address;
    std::optional<TClientRec> account = settings.FindClientByAddress(sender);
    if (!account)
      throw std::runtime_error("the sender \"" + sender + "\" is no account of this system, no notice written");

    const TSettingsValues values = settings.Values();
    store.SaveNewMessage(store.InboundFolder(account->address), BuildNotice(message, state, values.domain, now));

    std::string stamp = std::string(LastTryHeader) + ": " + FormatMailDate(now);
    if (state.LastTryLine)
      message.Headers[*state.LastTryLine] = std::move(stamp);
    else
      message.Headers.Add(std::move(stamp));
    message.SaveToFile(path, TWriteMode::Replace);

    logs.LogDebug(TLogName::Delivery, "Notify Undeliverable: " + sender);
  } catch (const std::exception& failure) {
    logs.LogLine(TLogName::Delivery, "Notify Error: " + std::string(failure.what()));
  }
}

}  // namespace mailwick
