/*
 * Runs one whois exchange on a fresh connection: connect, send the query ended by CR LF, read to
 * the end within the size and time limits, and disconnect whether this succeeds or throws.
 */
#include "web/whois_client.h"

#include "net/tcp_connection.h"

namespace mailwick {

std::string TWhois::WhoIs(std::string_view query) const {
  TTCPConnection connection;
  connection.Connect(Host, Port, ConnectTimeout);
  try {
    connection.Write(std::string(query) + "\r\n");
    std::string answer = connection.ReadToEnd(kWhoisMaxAnswerBytes, ReadTimeout);
    connection.Disconnect();
    return answer;
  } catch (...) {
    connection.Disconnect();
    throw;
  }
}

}  // namespace mailwick
