// The command table of a TTCPServer: each TCommandHandler names a command
// word and what to do with a line that starts with it; a TCommand is made
// for one received line and handed to the handler.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "net/peer_thread.h"
#include "net/rfc_reply.h"

namespace mailwick {

class TCommand;

struct TCommandHandler {
  // The text after the command word and its delimiter, unchanged, when
  // `line` is this handler's command; std::nullopt otherwise. A NUL
  // delimiter matches every line starting with the word and keeps all of
  // the rest.
  std::optional<std::string> Match(std::string_view line) const;

  std::string Command;           // compared without regard to case
  char CmdDelimiter = ' ';
  bool ParseParams = true;
  char ParamDelimiter = ' ';
  bool Disconnect = false;       // close the connection after the command
  bool Enabled = true;
  TRFCReply ReplyNormal;         // written after OnCommand unless it clears PerformReply
  int ReplyExceptionCode = 0;    // > 0: a failing OnCommand is answered with this code
  std::vector<std::string> Response;  // dot-terminated block after the reply
  std::function<void(TCommand&)> OnCommand;
};

class TCommand {
 public:
  TCommand(std::string rawLine, std::string unparsedParams, TPeerThread& thread,
           const TCommandHandler& handler)
      : RawLine(std::move(rawLine)), UnparsedParams(std::move(unparsedParams)), Thread(thread),
        CommandHandler(handler), Reply(handler.ReplyNormal) {}

  TTCPConnection& Connection() const { return Thread.Connection(); }
  // The per-connection record of the protocol server (std::bad_cast, which
  // ends the connection, when the server creates another class).
  template <class TThread>
  TThread& ThreadAs() const {
    return dynamic_cast<TThread&>(Thread);
  }

  std::string RawLine;
  std::string UnparsedParams;
  std::vector<std::string> Params;  // pieces of UnparsedParams, empty ones left out
  TPeerThread& Thread;
  const TCommandHandler& CommandHandler;
  TRFCReply Reply;
  std::vector<std::string> Response;
  bool PerformReply = true;
};

}  // namespace mailwick
