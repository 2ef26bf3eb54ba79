/*
 * Builds the message lines that carry a value known only while the program runs. A line with a
 * single number is looked up in a table by its Numbered value and joined from head, number and
 * tail; the other builders set names, times or further pieces around the same joining step.
 * Nothing is kept between calls, so they can be made in any order.
 */
#include "run/messages.h"

#include <iterator>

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

struct NumberedText {
  std::string_view head;
  std::string_view tail;
};

// By Numbered, in its order.
constexpr NumberedText kNumbered[] = {
    {" ERROR: ANOTHER RUN HELD SFUSERS.DAT FOR ", " SECONDS: NOTHING WAS CHANGED!\n"},
    {" WARNING: SFUSERS.DAT ends in a partial record of ", " bytes, left unchanged!\n"},
    {" ERROR: SFUSERS.DAT WAS CUT SHORT DURING THE RUN, BEFORE RECORD ", "!\n"},
    {" ERROR: VORDALE.UND COULD NOT BE WRITTEN AFTER RECORD ",
     ": THE REST WAS NOT CHECKED!\n"},
    {"IS DAMAGED AT LINE ", ": NOTHING WAS CHANGED!"},
    {"FAILED AFTER RECORD ", ": THE REST WAS NOT PUT BACK!"},
    {" ERROR: RECORD ", " OF SFUSERS.DAT COULD NOT BE READ!\n"},
    {" PUT BACK BY AN EARLIER UNDO: ", ".\n"},
    {" NOT PUT BACK FOR AN ERROR: ", ".\n"},
};
// Compares the count alone: 9 rows for the values 0 to 8. Two rows in the wrong order still
// compile and print the wrong text, and a value added after kNotPutBack must be named here in its
// place.
static_assert(std::size(kNumbered) == static_cast<size_t>(Numbered::kNotPutBack) + 1);

}  // namespace

std::string numbered(Numbered which, int64_t value) {
  const NumberedText& text = kNumbered[static_cast<size_t>(which)];
  return with_number(text.head, value, text.tail);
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

std::string undone_already(std::string_view when) {
  std::string line = " NOTHING TO UNDO: THE RUN OF ";
  line += when;
  line += " WAS UNDONE ALREADY!\n";
  return line;
}

// The blank ending the first tail parts the two counts: 3 and 1 give " PUT BACK: 3. LEFT AS THE
// BOARD CHANGED THEM: 1.\n".
std::string put_back_and_left(int64_t put_back, int64_t left) {
  std::string line = with_number(" PUT BACK: ", put_back, ". ");
  line += with_number("LEFT AS THE BOARD CHANGED THEM: ", left, ".\n");
  return line;
}

}  // namespace vordale::messages
