/*
 * Builds a set of case-folded names and tells whether a user is in it. add_name puts each line
 * into names and the slot table, and finish makes the filter from the filled table. is_exempt_user
 * asks the filter first and searches the table only if the bit is set.
 */
#include "site/exempt.h"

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

// FNV-1a over the folded bytes.
uint32_t folded_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (const char c : name) {
    h = (h ^ static_cast<uint8_t>(fold(c))) * 16777619u;
  }
  return h;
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

size_t filter_bit(const ExemptList& list, uint32_t hash) {
  // The high bits: the table's slot comes from the low ones.
  return (hash >> 7) & (list.filter.size() * 64 - 1);
}

// The filter is made once every name is in.
void finish(ExemptList& list) {
  size_t words = 64;
  // 256 names need 4096 bits, which 64 words hold; 257 need 4112 and double it.
  while (words * 64 < list.names.size() * 16) {
    words *= 2;
  }
  list.filter.assign(words, 0);
  for (const ExemptList::Slot& slot : list.slots) {
    if (slot.entry != 0) {
      const size_t bit = filter_bit(list, slot.hash);
      list.filter[bit / 64] |= uint64_t{1} << (bit % 64);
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
  const size_t bit = filter_bit(list, hash);
  // A clear bit proves the name absent; a set one may come from another name, so the table
  // decides.
  if ((list.filter[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) {
    return false;
  }
  return list.slots[find_slot(list, username, hash)].entry != 0;
}

}  // namespace vordale
