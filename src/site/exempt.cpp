#include "site/exempt.h"

#include <cstring>

#include "platform/budget.h"
#include "site/text_file.h"
#include "text/dos_text.h"

namespace vordale {

namespace {

// A to Z become a to z; every other byte stays.
char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string fold_name(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    c = fold(c);
  }
  return key;
}

// The last 1 to 7 bytes of a name as the low bytes of a word, the rest zero, read
// in loads that may overlap.
uint64_t tail_word(std::string_view name, size_t rest) {
  const char* const tail = name.data() + name.size() - rest;
  uint64_t word = 0;
  if (name.size() >= 8) {
    std::memcpy(&word, name.data() + name.size() - 8, 8);
    return word >> (8 * (8 - rest));
  }
  if (rest >= 4) {
    uint32_t low = 0;
    uint32_t high = 0;
    std::memcpy(&low, tail, 4);
    std::memcpy(&high, tail + rest - 4, 4);
    return low | (uint64_t{high} << (8 * (rest - 4)));
  }
  return uint64_t{static_cast<uint8_t>(tail[0])} |
         uint64_t{static_cast<uint8_t>(tail[rest / 2])} << (8 * (rest / 2)) |
         uint64_t{static_cast<uint8_t>(tail[rest - 1])} << (8 * (rest - 1));
}

// The hash of exempt_detail::padded_word_hash, of a name with no room after it.
uint32_t word_hash(std::string_view name) {
  return exempt_detail::words_hash(name,
                                   [name](size_t rest) { return tail_word(name, rest); });
}

// The hash of the folded name: a word at a time where the build has room for it,
// else FNV-1a a byte at a time.
uint32_t folded_hash(std::string_view name) {
  if constexpr (budget::kQuickPaths) {
    return word_hash(name);
  } else {
    uint32_t h = 2166136261u;
    for (const char c : name) {
      h = (h ^ static_cast<uint8_t>(fold(c))) * 16777619u;
    }
    return h;
  }
}

// Only name is folded here; the first argument must be folded already, as the entries of names
// are.
bool same_folded(std::string_view folded, std::string_view name) {
  if (folded.size() != name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (folded[i] != fold(name[i])) {
      return false;
    }
  }
  return true;
}

// The slot holding `name`, or the empty slot where it belongs.
size_t find_slot(const ExemptList& list, std::string_view name, uint32_t hash) {
  const size_t mask = list.slots.size() - 1;
  // The table must not be empty. With 16 slots a hash of 47 starts at slot 15 and goes on at 0;
  // the search ends because at least half the slots are free.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const ExemptList::Slot& slot = list.slots[i];
    if (slot.entry == 0 ||
        (slot.hash == hash && same_folded(list.names[slot.entry - 1], name))) {
      return i;
    }
  }
}

void grow(ExemptList& list) {
  std::vector<ExemptList::Slot> old = std::move(list.slots);
  list.slots.assign(old.empty() ? 16 : old.size() * 2, {});
  for (const ExemptList::Slot& slot : old) {
    if (slot.entry != 0) {
      // The stored hash is used again, and entry stays valid because names does not change.
      list.slots[find_slot(list, list.names[slot.entry - 1], slot.hash)] = slot;
    }
  }
}

void add_name(ExemptList& list, std::string_view name) {
  // The ninth name gives 18 against 16 slots, so the table doubles first; with no slots yet, 2
  // against 0 makes the first 16.
  if ((list.names.size() + 1) * 2 > list.slots.size()) {
    grow(list);
  }
  const uint32_t hash = folded_hash(name);
  ExemptList::Slot& slot = list.slots[find_slot(list, name, hash)];
  if (slot.entry == 0) {
    list.names.push_back(fold_name(name));
    // Taken after the push, so the size is the new index plus 1. A duplicate finds its slot filled
    // and adds nothing.
    slot = {.hash = hash, .entry = static_cast<uint32_t>(list.names.size())};
  }
}

// The filter is made once every name is in.
void finish(ExemptList& list) {
  size_t words = 128;
  while (words * 32 < list.names.size() * 16) {
    words *= 2;
  }
  list.filter.assign(words, 0);
  list.filter_mask = words - 1;
  for (const ExemptList::Slot& slot : list.slots) {
    if (slot.entry != 0) {
      list.filter[exempt_detail::filter_word(list, slot.hash)] |=
          exempt_detail::filter_bits(slot.hash);
    }
  }
}

}  // namespace

ExemptList parse_exempt_list(std::string_view bytes) {
  ExemptList list;
  DosLineSplitter splitter(kExemptLineKeep, [&list](std::string_view name, bool) {
    add_name(list, name);
    return true;
  });
  if (splitter.take(bytes)) {
    splitter.finish();
  }
  finish(list);
  return list;
}

Result<ExemptList> load_exempt_list(FileSystem& files) {
  ExemptList list;
  const TextFileRead read =
      read_dos_lines(files, std::string(kExemptFileName), kExemptLineKeep,
                     [&list](std::string_view name, bool) {
                       add_name(list, name);
                       return true;
                     });
  if (!read.status.ok()) {
    return read.status;
  }
  finish(list);
  return list;
}

bool is_exempt_user(const ExemptList& list, std::string_view username) {
  if (list.names.empty()) {
    return false;
  }
  const uint32_t hash = folded_hash(username);
  return exempt_detail::filter_passes(list, hash) &&
         exempt_detail::in_table(list, username, hash);
}

bool exempt_detail::in_table(const ExemptList& list, std::string_view name,
                             uint32_t hash) {
  return list.slots[find_slot(list, name, hash)].entry != 0;
}

}  // namespace vordale
