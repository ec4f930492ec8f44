// The address-list parser reads "To", "Cc", "From" and "Reply-To" values
// that anyone can write. Any text must parse without failing, and a list
// written by Mailwick must read back as the same mailboxes.
#include "fuzz_support.h"
#include "message/address.h"

namespace {

// An unquoted display name is a phrase: runs of blanks in it are folding
// white space and read back as one blank.
std::string Squeezed(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mailwick;
  const std::string_view text = fuzz::AsText(data, size);

  TEMailAddressList list;
  list.SetText(text);
  // Addresses that hold list syntax themselves (garbage in, such as "a<b", "x:y" or
  // "a[b") are written as they are and read differently; the others must
  // come back unchanged, their names quoted as needed. (Header injection
  // through a name is the header writer's to refuse, see header_decode.)
  bool plain = true;
  for (const TEMailAddressItem& item : list)
    for (unsigned char c : item.Address)
      if (c <= ' ' || c >= 0x7f || std::string_view("<>(),;:\"\\[]").find(static_cast<char>(c)) != std::string_view::npos)
        plain = false;
  // Control characters in a name are blanks to the reader.
  for (const TEMailAddressItem& item : list)
    for (unsigned char c : item.Name)
      if ((c < ' ' && c != '\t') || c == 0x7f) plain = false;
  if (plain) {
    TEMailAddressList again;
    again.SetText(list.Text());
    FUZZ_CHECK(again.Count() == list.Count());
    for (size_t i = 0; i < list.Count() && i < again.Count(); ++i) {
      FUZZ_CHECK(again[i].Address == list[i].Address);
      FUZZ_CHECK(Squeezed(again[i].Name) == Squeezed(list[i].Name));
    }
  }

  TEMailAddressItem item;
  item.SetText(text);
  ParseMailbox(text);
  return 0;
}
