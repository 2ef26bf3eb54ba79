#include "run/messages.h"

#include "text/printed_name.h"

namespace vordale::messages {

namespace {

// `head`, the number, then `tail`. Appended piece by piece: "literal" + a temporary
// makes GCC 12 warn of an overlapping copy that cannot happen (-Wrestrict in the
// release build).
std::string with_number(std::string_view head, int64_t value, std::string_view tail) {
  std::string line(head);
  line += std::to_string(value);
  line += tail;
  return line;
}

}  // namespace

std::string lock_timed_out(int64_t seconds) {
  return with_number(" ERROR: ANOTHER RUN HELD SFUSERS.DAT FOR ", seconds,
                     " SECONDS: NOTHING WAS CHANGED!\n");
}

std::string partial_record(size_t bytes) {
  return with_number(" WARNING: SFUSERS.DAT ends in a partial record of ",
                     static_cast<int64_t>(bytes), " bytes, left unchanged!\n");
}

std::string cut_during_run(int64_t record_number) {
  return with_number(" ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD ",
                     record_number, "!\n");
}

std::string journal_failed_in_run(int64_t records_done) {
  return with_number(" ERROR: VORDALE.UND COULD NOT BE WRITTEN AFTER RECORD ",
                     records_done, ": THE REST WAS NOT CHECKED!\n");
}

std::string interrupted_after(int64_t record_number, std::string_view rest) {
  std::string line =
      with_number(" INTERRUPTED AFTER RECORD ", record_number, ": THE REST WAS NOT ");
  line += rest;
  line += "!\n";
  return line;
}

std::string level_not_written(std::string_view name, int64_t record_number) {
  std::string line = " ERROR: LEVEL OF ";
  line += printed_name(name);
  line += with_number(" (RECORD ", record_number, ") COULD NOT BE WRITTEN!\n");
  return line;
}

std::string journal_error(std::string_view name, std::string_view what) {
  std::string line = " ERROR: ";
  line += name;
  line += ' ';
  line += what;
  line += '\n';
  return line;
}

std::string journal_damaged_at(int64_t line) {
  return with_number("IS DAMAGED AT LINE ", line, ": NOTHING WAS CHANGED!");
}

std::string journal_failed_after(int64_t record_number) {
  return with_number("FAILED AFTER RECORD ", record_number,
                     ": THE REST WAS NOT PUT BACK!");
}

std::string undone_already(std::string_view when) {
  std::string line = " NOTHING TO UNDO: THE RUN OF ";
  line += when;
  line += " WAS UNDONE ALREADY!\n";
  return line;
}

std::string record_unreadable(int64_t record_number) {
  return with_number(" ERROR: RECORD ", record_number,
                     " OF SFUSERS.DAT COULD NOT BE READ!\n");
}

std::string put_back_earlier(int64_t count) {
  return with_number(" PUT BACK BY AN EARLIER UNDO: ", count, ".\n");
}

std::string put_back_and_left(int64_t put_back, int64_t left) {
  std::string line = with_number(" PUT BACK: ", put_back, ". ");
  line += with_number("LEFT AS THE BOARD CHANGED THEM: ", left, ".\n");
  return line;
}

std::string not_put_back(int64_t count) {
  return with_number(" NOT PUT BACK FOR AN ERROR: ", count, ".\n");
}

}  // namespace vordale::messages
