/*
 * Maps a parsed record to its one host or address string by trying, in turn, each variant kind
 * that carries one; every other kind yields an empty string.
 */
#include "delivery/dns_records.h"

namespace mailwick {

std::string RecordText(const TResultRecord& record) {
  if (const auto* mx = std::get_if<TMXRecord>(&record.Data)) return mx->Exchange;
  if (const auto* ns = std::get_if<TNSRecord>(&record.Data)) return ns->HostName;
  if (const auto* alias = std::get_if<TNAMERecord>(&record.Data)) return alias->HostName;
  if (const auto* pointer = std::get_if<TPTRRecord>(&record.Data)) return pointer->HostName;
  if (const auto* address = std::get_if<TARecord>(&record.Data)) return address->Address;
  return {};
}

}  // namespace mailwick
