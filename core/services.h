// What the shell drives. The servers and the periodic work are built
// elsewhere; the main form only switches them by these interfaces, so each
// plugs in without the shell knowing its type.
#pragma once

#include <functional>
#include <string>

namespace mailwick {

// The POP3 and SMTP servers: listening or not, and the greeting they send.
class TListeningService {
 public:
  virtual ~TListeningService() = default;
  virtual bool Listening() const = 0;
  // Binds or releases the server's ports; throws when a port cannot be bound
  // (the text is shown to the administrator).
  virtual void SetListening(bool listening) = 0;
  // POP3: "+OK " + domain; SMTP: the domain (its greeting line is "220 " + it).
  virtual void SetGreetingText(std::string greeting) = 0;
};

// The public web server and the admin site: both start and stop as a whole.
class TSwitchableService {
 public:
  virtual ~TSwitchableService() = default;
  // Called also when already running; then nothing changes. Throws with the
  // text to show when it does not come up.
  virtual void Start() = 0;
  virtual void Stop() = 0;
};

// The parts the main form drives. Any of them may be missing (null or empty):
// its step is then passed over.
struct TShellServices {
  TListeningService* Pop3Server = nullptr;  // POP3Server1
  TListeningService* SmtpServer = nullptr;  // SMTPServer1
  TSwitchableService* WebServer = nullptr;
  TSwitchableService* AdminSite = nullptr;
  // One delivery cycle (local delivery always, external when "deliver" is on).
  std::function<void()> DeliverMail;
  // One uplink fetch per account, in account-table order.
  std::function<void()> RetrieveAllUplinkMail;
};

// The desktop services the main form calls out to; tests replace them.
struct TShellActions {
  std::function<void(const std::string& text)> ReportError;  // the message box
  std::function<void(const std::string& target)> ShellOpen;  // browser or associated program
  std::function<void()> RegisterAutostart;
};

}  // namespace mailwick
