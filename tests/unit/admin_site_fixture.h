// An admin site over a temporary program folder, answered without sockets:
// a request's bytes go through the request parser, the dispatcher fills the
// response, and a failure becomes the 500 the engine would send.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store_test_folder.h"
#include "web/admin_context.h"
#include "web/admin_dispatch.h"
#include "web/http_request_parser.h"
#include "web/http_response.h"

namespace mailwick::testing {

struct TPosted {
  uint32_t Message = 0;
  uintptr_t WParam = 0;
  bool operator==(const TPosted&) const = default;
};

struct TAdminResponse {
  int32_t Status = 0;
  std::string Body;
  std::string Server;
};

class TAdminSite : public TStoreSetup {
 public:
  explicit TAdminSite(std::vector<TClientRec> clients = {}, TAdminTools tools = {})
      : TStoreSetup(std::move(clients)),
        Dispatcher(TAdminContext{Settings, Logs, Store, Blacklists, Link, std::move(tools)}) {
    Link.Attach([this](uint32_t message, uintptr_t wParam, intptr_t) {
      std::lock_guard guard(PostedLock);
      Posted.push_back({message, wParam});
    });
  }
  ~TAdminSite() { Link.Detach(); }

  const TAdminContext& Context() const { return Dispatcher.Context(); }

  TAdminResponse Send(const std::string& bytes) {
    THTTPParseResult parsed = ParseHTTPRequest(bytes);
    if (parsed.Status != THTTPParseStatus::Complete) throw std::runtime_error("bad test request: " + parsed.ErrorText);
    THTTPResponseInfo response;
    try {
      Dispatcher.Dispatch(parsed.Request, response);
    } catch (const std::exception& failure) {
      response.SetFailure(failure.what());
    }
    return {response.ResponseNo(), response.ContentText, response.Server};
  }

  // `headers` are whole lines, each ended by CR LF; the Host is the site's
  // own unless a test passes another.
  TAdminResponse Get(const std::string& target, const std::string& headers = "Host: 127.0.0.1:5689\r\n") {
    return Send("GET " + target + " HTTP/1.1\r\n" + headers + "\r\n");
  }
  TAdminResponse Post(const std::string& target, const std::string& body,
                      const std::string& headers = "Host: 127.0.0.1:5689\r\n") {
    return Send("POST " + target + " HTTP/1.1\r\n" + headers +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
  }

  std::vector<TPosted> TakePosted() {
    std::lock_guard guard(PostedLock);
    return std::exchange(Posted, {});
  }

  TAdminDispatcher Dispatcher;

 private:
  std::mutex PostedLock;
  std::vector<TPosted> Posted;
};

// A message file as the store keeps it.
inline std::string MessageFile(const std::string& from, const std::string& to, const std::string& subject,
                               const std::string& body = "Hello") {
  return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject +
         "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n" + body + "\r\n.\r\n";
}

}  // namespace mailwick::testing
