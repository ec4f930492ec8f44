// Mail addresses as headers carry them (RFC 822 / RFC 5322 address lists):
// one item is a display name and a mailbox address; a list is the text of a
// "To", "Cc", "Reply-To" header.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace mailwick {

struct TEMailAddressItem {
  std::string Address;  // the mailbox, e.g. bob@example.com
  std::string Name;     // the display name, quotes and escapes removed

  // The display name followed by the address in angle brackets, or the bare
  // address when there is no name. A name that holds characters with a
  // meaning in addresses is written as a quoted string.
  std::string Text() const;
  // Parses `text` as an address list and keeps its first mailbox (both
  // fields empty when there is none).
  void SetText(std::string_view text);

  bool operator==(const TEMailAddressItem&) const = default;
};

class TEMailAddressList {
 public:
  // Items' Text joined with ", ".
  std::string Text() const;
  // Replaces the items by the mailboxes of an RFC 822 address list: items
  // separated by commas (or ";") outside quoted strings, comments, angle
  // brackets and domain literals; group members ("team: a, b;") become plain
  // items; an empty "<>" gives no item. Malformed text (an unclosed quote,
  // comment or bracket) runs to the end of the text instead of failing.
  void SetText(std::string_view text);

  void Add(TEMailAddressItem item) { Items.push_back(std::move(item)); }
  void Clear() { Items.clear(); }
  size_t Count() const { return Items.size(); }
  bool Empty() const { return Items.empty(); }
  const TEMailAddressItem& operator[](size_t index) const { return Items[index]; }
  TEMailAddressItem& operator[](size_t index) { return Items[index]; }
  auto begin() const { return Items.begin(); }
  auto end() const { return Items.end(); }
  auto begin() { return Items.begin(); }
  auto end() { return Items.end(); }

 private:
  std::vector<TEMailAddressItem> Items;
};

// Parses one mailbox ("Name <addr>", "addr (Name)", "addr"), ignoring commas;
// used for items already split out of a list.
TEMailAddressItem ParseMailbox(std::string_view text);

}  // namespace mailwick
