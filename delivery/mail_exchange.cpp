/*
 * Turns a recipient address into the host to connect to: the domain after "@" is asked for its MX
 * records, and the best answer record is chosen, with the domain itself as the fallback.
 */
#include "delivery/mail_exchange.h"

namespace mailwick {

namespace {
// The root name is parsed as "", and "." is accepted too.
bool IsNullExchange(const std::string& exchange) { return exchange.empty() || exchange == "."; }
}  // namespace

std::string MailExchangeDomain(std::string_view address) {
  size_t at = address.find('@');
  return std::string(at == std::string_view::npos ? address : address.substr(at + 1));
}

std::string ChooseMailExchange(const TQueryResult& result, std::string_view domain) {
  const TMXRecord* best = nullptr;
  for (const TResultRecord& record : result.Records) {
    if (record.Section != TRecordSection::Answer) continue;
    const auto* mx = std::get_if<TMXRecord>(&record.Data);
    // The strict < keeps the earliest of equal preferences.
    if (mx && (!best || mx->Preference < best->Preference)) best = mx;
  }
  if (!best) return std::string(domain);
  if (IsNullExchange(best->Exchange)) return {};
  return best->Exchange;
}

TMailExchangeLookup ResolveMailExchange(std::string_view address, const std::string& dnsHost, int receiveTimeout,
                                        uint16_t port) {
  std::string domain = MailExchangeDomain(address);
  TDNSResolver resolver;
  resolver.Host = dnsHost;
  resolver.Port = port;
  resolver.QueryRecords = {TQueryType::MX};
  resolver.AllowRecursiveQueries = true;
  resolver.ReceiveTimeout = receiveTimeout;
  try {
    resolver.Resolve(domain);
  } catch (const TDNSResolverError& error) {
    return {{}, error.what()};
  }
  return {ChooseMailExchange(resolver.QueryResult(), domain), {}};
}

}  // namespace mailwick
