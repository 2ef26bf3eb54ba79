/*
 * Issues DOS and BIOS services through inline assembly and turns the registers they leave into
 * plain values. Simple file services go through call(), which gives back AX or the error code;
 * those that need SI or DI, or answer in CX or DX, have assembly of their own. Pointers travel as
 * 16-bit offsets, so DS, and ES where DI points at memory, must select the data segment.
 * program_path() depends on the PSP segment stored at start, and ctrl_c_pressed() on the count
 * kept by the handler that catch_interrupts() installs.
 */
#include "platform/dos/dos_calls.h"

#include <array>

extern "C" {
// Starts a program (int 21h, AX=4B00h) and restores the stack DOS may take.
__attribute__((regparm(3))) uint16_t dos_exec(uint16_t path, uint16_t parameters);
// Set by the start code and the int 23h handler (crt0.S); the handler reaches
// nothing else.
extern uint8_t dos_command_tail[128];
// Volatile because an interrupt changes it between ordinary instructions; without it the compiler
// could reuse an old value in a polling loop.
extern volatile uint8_t dos_ctrl_c_count;
void dos_ctrl_c_handler();
void dos_critical_error_handler();
}

// The command tail, the PSP's segment and the Ctrl-C count, set by the start code
// and the int 23h handler alone.
extern "C" {
uint8_t dos_command_tail[128];
volatile uint8_t dos_ctrl_c_count;
uint16_t dos_psp_segment;
}

namespace vordale::dos {

namespace {

// One int 21h call with AX, BX, CX and DX in, AX and the carry flag out.
struct Regs {
  uint16_t ax = 0;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
};

// DOS sets the carry flag on failure and then leaves the error code in AX, so the same register is
// either the value or the error. BX, CX and DX are listed as changed but their results are
// dropped. The memory clobber makes buffers reach memory before the interrupt and be read again
// after it.
Answer call(Regs r) {
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
                   :
                   : "memory");
  return carry ? Answer{0, r.ax} : Answer{r.ax, 0};
}

// Keeps the low 16 bits, which is the whole address only for objects in the segment DS selects.
uint16_t offset_of(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Access and sharing bits share AL: kReadWrite | kDenyNone is 0x42, so AX becomes 0x3D42.
Answer open(const char* path, uint8_t mode) {
  return call({.ax = static_cast<uint16_t>(0x3D00 | mode), .dx = offset_of(path)});
}

// CX = 0 asks for a file with no special attributes. Function 5Bh, unlike 3Ch, refuses an existing
// name instead of emptying that file.
Answer create_new(const char* path) {
  return call({.ax = 0x5B00, .cx = 0, .dx = offset_of(path)});
}

Answer close(uint16_t handle) {
  return call({.ax = 0x3E00, .bx = handle});
}

// A value of 0 without an error means the position is at the end of the file; fewer bytes than
// `count` is also a success.
Answer read(uint16_t handle, void* buffer, uint16_t count) {
  return call({.ax = 0x3F00, .bx = handle, .cx = count, .dx = offset_of(buffer)});
}

// A `count` of 0 is not a no-op: DOS sets the file's size to the current position. A value below
// `count` comes without an error, so callers must compare the two.
Answer write(uint16_t handle, const void* bytes, uint16_t count) {
  return call({.ax = 0x4000, .bx = handle, .cx = count, .dx = offset_of(bytes)});
}

// The offset is split over CX:DX: 0x12345 goes as CX = 1 and DX = 0x2345. AL = 0 measures from the
// start of the file.
bool seek(uint16_t handle, uint32_t offset, uint16_t& error) {
  const Answer r = call({.ax = 0x4200,
                         .bx = handle,
                         .cx = static_cast<uint16_t>(offset >> 16),
                         .dx = static_cast<uint16_t>(offset)});
  error = r.error;
  return r.ok();
}

// Moves 0 bytes from the end (AL = 2), so the new position is the size. It comes back in DX:AX,
// which call() cannot return: DX = 1 and AX = 2 make 65538. `size` has meaning only when the
// result is true, and the caller must seek before the next read or write.
bool size_of(uint16_t handle, uint32_t& size, uint16_t& error) {
  Regs r{.ax = 0x4202, .bx = handle, .cx = 0, .dx = 0};
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
                   :
                   : "memory");
  error = carry ? r.ax : 0;
  size = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return !carry;
}

Answer remove(const char* path) {
  return call({.ax = 0x4100, .dx = offset_of(path)});
}

// The old name goes in DS:DX and the new one in ES:DI. Only DI is loaded here, so ES must already
// hold the data segment.
Answer rename(const char* from, const char* to) {
  uint16_t ax = 0x5600;
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(ax), "=@ccc"(carry)
                   : "d"(offset_of(from)), "D"(offset_of(to))
                   : "memory");
  return carry ? Answer{0, ax} : Answer{ax, 0};
}

Answer commit(uint16_t handle) {
  return call({.ax = 0x6800, .bx = handle});
}

// The device word comes back in DX, not AX, hence the separate assembly; bit 7 is set for a
// character device.
Answer device_info(uint16_t handle) {
  Regs r{.ax = 0x4400, .bx = handle};
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
                   :
                   : "memory");
  return carry ? Answer{0, r.ax} : Answer{r.dx, 0};
}

// AL = 0 reads the attributes and changes nothing; they come back in CX. A failure also tells that
// the path could not be found or reached.
Answer attributes(const char* path) {
  Regs r{.ax = 0x4300, .dx = offset_of(path)};
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
                   :
                   : "memory");
  return carry ? Answer{0, r.ax} : Answer{r.cx, 0};
}

// Four registers carry the region, high word first: CX:DX the offset and SI:DI the length. AL = 0
// locks; AL = 1 would unlock.
Answer lock(uint16_t handle, uint32_t offset, uint32_t length) {
  uint16_t ax = 0x5C00;
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(ax), "=@ccc"(carry)
                   : "b"(handle), "c"(static_cast<uint16_t>(offset >> 16)),
                     "d"(static_cast<uint16_t>(offset)),
                     "S"(static_cast<uint16_t>(length >> 16)),
                     "D"(static_cast<uint16_t>(length))
                   : "memory");
  return carry ? Answer{0, ax} : Answer{ax, 0};
}

// Reads the path at DS:SI and writes to ES:DI. DOS gets no buffer size, so `out` must have room
// for all 128 bytes.
Answer truename(const char* path, char* out) {
  uint16_t ax = 0x6000;
  bool carry = false;
  __asm__ volatile("int $0x21"
                   : "+a"(ax), "=@ccc"(carry)
                   : "S"(offset_of(path)), "D"(offset_of(out))
                   : "memory");
  return carry ? Answer{0, ax} : Answer{ax, 0};
}

// DOS 3.30 answers AL = 3 and AH = 30, that is 0x1E03, so the whole word must not be compared as
// one number. BX and CX are clobbered because DOS also returns data in them.
uint16_t version() {
  uint16_t ax = 0x3000;
  __asm__ volatile("int $0x21" : "+a"(ax) : : "bx", "cx", "memory");
  return ax;
}

// Two calls: the date gives CX = year, DH = month and DL = day; the time gives CH = hour, CL =
// minute and DH = second. The hundredths in DL are dropped.
DateTime now() {
  uint16_t ax = 0x2A00;
  uint16_t cx = 0;
  uint16_t dx = 0;
  __asm__ volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory");
  DateTime t;
  t.year = cx;
  t.month = static_cast<uint8_t>(dx >> 8);
  t.day = static_cast<uint8_t>(dx);
  ax = 0x2C00;
  __asm__ volatile("int $0x21" : "+a"(ax), "=c"(cx), "=d"(dx) : : "memory");
  t.hour = static_cast<uint8_t>(cx >> 8);
  t.minute = static_cast<uint8_t>(cx);
  t.second = static_cast<uint8_t>(dx >> 8);
  return t;
}

// The time is split over CX:DX: 100000 microseconds go as CX = 1 and DX = 0x86A0.
void wait(uint32_t microseconds) {
  uint16_t ax = 0x8600;
  __asm__ volatile("int $0x15"
                   : "+a"(ax)
                   : "c"(static_cast<uint16_t>(microseconds >> 16)),
                     "d"(static_cast<uint16_t>(microseconds))
                   : "memory", "cc");
}

// The texts are literals, so callers may keep the pointer. A code without a case gets the general
// text, never null.
const char* error_text(uint16_t error) {
  switch (error) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "Access denied";
    case 6:
      return "Invalid handle";
    case 8:
      return "Insufficient memory";
    case 15:
      return "Invalid drive";
    case 19:
      return "Disk write-protected";
    case 21:
      return "Drive not ready";
    case 25:
      return "Seek error";
    case 29:
      return "Write fault";
    case 30:
      return "Read fault";
    case 32:
      return "Sharing violation";
    case 33:
      return "Lock violation";
    case 39:
      return "Disk full";
    case 80:
      return "File exists";
    case 1:
      return "Function not supported";
    default:
      return "DOS error";
  }
}

// Function 25h takes the vector number in AL, here 23h and then 24h. DS is changed only between
// the push and the pop, so no C++ data may be touched in between. DOS puts back both earlier
// vectors when the program ends.
void catch_interrupts() {
  // Each vector is set with DS:DX naming the handler, which lives in the code
  // segment.
  __asm__ volatile(
      "pushw %%ds\n\t"
      "pushw %%cs\n\t"
      "popw %%ds\n\t"
      "movw $0x2523, %%ax\n\t"
      "movw $dos_ctrl_c_handler, %%dx\n\t"
      "int $0x21\n\t"
      "movw $0x2524, %%ax\n\t"
      "movw $dos_critical_error_handler, %%dx\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      :
      : "ax", "dx", "memory");
}

// Nothing here clears the count, so one press keeps the answer true as long as the count is not 0.
bool ctrl_c_pressed() {
  return dos_ctrl_c_count != 0;
}

// DOS ends the process inside the interrupt, so no destructors run and open handles are left to
// DOS to close.
void exit(uint8_t status) {
  const uint16_t ax = static_cast<uint16_t>(0x4C00 | status);
  __asm__ volatile("int $0x21" : : "a"(ax) : "memory");
  __builtin_unreachable();
}

// The length is counted by hand because DOS takes a byte count, not a terminator. The result of
// the write is ignored, as the program ends either way.
void fail_at_once(const char* text, uint8_t status) {
  uint16_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  write(kStdout, text, n);
  exit(status);
}

// The BIOS may change BP, SI and DI in some of its calls: they are saved around it.
Cursor cursor() {
  uint16_t ax = 0x0300;
  uint16_t bx = 0;
  uint16_t cx = 0;
  uint16_t dx = 0;
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                   :
                   : "si", "di", "memory");
  return {.row = static_cast<uint8_t>(dx >> 8), .column = static_cast<uint8_t>(dx)};
}

// Row 3, column 10 is packed as DX = 0x030A; both count from 0.
void set_cursor(Cursor at) {
  uint16_t ax = 0x0200;
  uint16_t bx = 0;
  uint16_t dx = static_cast<uint16_t>((at.row << 8) | at.column);
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx), "+d"(dx)
                   :
                   : "cx", "si", "di", "memory");
}

// Function 09h draws control codes such as 0x07 as glyphs instead of acting on them. CX = 1 writes
// a single copy.
void put_glyph(uint8_t glyph, uint8_t attribute) {
  uint16_t ax = static_cast<uint16_t>(0x0900 | glyph);
  uint16_t bx = attribute;
  uint16_t cx = 1;
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx), "+c"(cx)
                   :
                   : "dx", "si", "di", "memory");
}

// The window runs from column 0 to the last column: with `bottom` 24 on 80 columns DX is 0x184F.
// The fill attribute belongs in BH, hence the shift.
void scroll_up(uint8_t lines, uint8_t top, uint8_t bottom, uint8_t attribute) {
  uint16_t ax = static_cast<uint16_t>(0x0600 | lines);
  uint16_t bx = static_cast<uint16_t>(attribute << 8);
  uint16_t cx = static_cast<uint16_t>(top << 8);
  uint16_t dx = static_cast<uint16_t>((bottom << 8) | (screen_columns() - 1));
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx)
                   :
                   : "si", "di", "memory");
}

uint8_t screen_rows() {
  // The BIOS data area holds the last row's number at 0040:0084 (EGA and later);
  // older cards leave it 0, and have 25 rows.
  uint16_t last = 0;
  // ES is saved around the read because compiled code expects it unchanged.
  __asm__ volatile(
      "pushw %%es\n\t"
      "movw $0x40, %%ax\n\t"
      "movw %%ax, %%es\n\t"
      "movzbw %%es:0x84, %%ax\n\t"
      "popw %%es"
      : "=a"(last)
      :
      : "memory");
  // The stored number counts from 0, so 24 gives 25 rows and 49 gives 50.
  return last == 0 ? 25 : static_cast<uint8_t>(last + 1);
}

// Function 0Fh returns the column count in AH, beside the video mode in AL.
uint8_t screen_columns() {
  uint16_t ax = 0x0F00;
  uint16_t bx = 0;
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx)
                   :
                   : "cx", "dx", "si", "di", "memory");
  return static_cast<uint8_t>(ax >> 8);
}

// Teletype output (AH = 0Eh) of character 7 sounds the bell and leaves the cursor where it is.
void beep() {
  uint16_t ax = 0x0E07;
  uint16_t bx = 0;
  __asm__ volatile("pushw %%bp\n\tint $0x10\n\tpopw %%bp"
                   : "+a"(ax), "+b"(bx)
                   :
                   : "cx", "dx", "si", "di", "memory");
}

const uint8_t* command_tail() {
  return dos_command_tail;
}

namespace {

// A byte of memory outside the program's own segments.
uint8_t peek(uint16_t segment, uint16_t offset) {
  uint16_t value = 0;
  __asm__ volatile(
      "pushw %%fs\n\t"
      "movw %1, %%fs\n\t"
      "movzbw %%fs:(%%bx), %0\n\t"
      "popw %%fs"
      : "=r"(value)
      : "r"(segment), "b"(offset)
      : "memory");
  return static_cast<uint8_t>(value);
}

// Builds the word low byte first: bytes 34h 12h give 0x1234.
uint16_t peek_word(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(peek(segment, offset) |
                               (peek(segment, static_cast<uint16_t>(offset + 1)) << 8));
}

}  // namespace

std::string program_path() {
  // The environment's segment is at PSP:2Ch; after its strings and their closing
  // empty one come a count of 1 and the program's full path.
  const uint16_t environment = peek_word(dos_psp_segment, 0x2C);
  uint16_t at = 0;
  // Stops at the first of two zero bytes in a row. For `A=1` that is offset 3, so the count is at
  // 5 and the path starts at 7. The limit ends the search if no such pair turns up.
  while (at < 0x7FFF && (peek(environment, at) != 0 || peek(environment, at + 1) != 0)) {
    ++at;
  }
  at = static_cast<uint16_t>(at + 2);
  std::string path;
  // A count of 0 means no path follows, and the caller gets an empty string.
  if (peek_word(environment, at) == 0) {
    return path;
  }
  for (at = static_cast<uint16_t>(at + 2); at < 0xFFFF && peek(environment, at) != 0;
       ++at) {
    path.push_back(static_cast<char>(peek(environment, at)));
  }
  return path;
}

Answer execute(const char* path, const uint8_t* tail) {
  // The parameter block: the environment (0: this one's), the command tail and the
  // two FCBs as far pointers, in this program's data segment.
  uint16_t data_segment = 0;
  __asm__("movw %%ds, %0" : "=r"(data_segment));
  std::array<uint8_t, 16> fcb{};
  // Seven words in the order DOS fixes, each far pointer as offset then segment. Both FCB pointers
  // share one zeroed block, and `tail` must stay valid until the child has started.
  const std::array<uint16_t, 7> block = {
      0,
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)),
      data_segment,
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(fcb.data())),
      data_segment,
      static_cast<uint16_t>(reinterpret_cast<uintptr_t>(fcb.data())),
      data_segment};
  // Returns only after the child has ended, or at once with an error code if it could not start.
  const uint16_t error =
      dos_exec(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path)),
               static_cast<uint16_t>(reinterpret_cast<uintptr_t>(block.data())));
  if (error != 0) {
    return {.value = 0, .error = error};
  }
  uint16_t ax = 0x4D00;  // the child's exit code
  __asm__ volatile("int $0x21" : "+a"(ax) : : "memory");
  // AH tells how the child ended and is masked off; AL is its exit code.
  return {.value = static_cast<uint16_t>(ax & 0xFF), .error = 0};
}

}  // namespace vordale::dos
