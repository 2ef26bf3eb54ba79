// The DOS and BIOS services the DOS host uses, each one call through its interrupt:
// int 21h for files, standard output and the end of the program, int 10h for the
// text screen. A result carries the DOS error code, 0 when the call succeeded.
#pragma once

#include <cstdint>
#include <string>

namespace vordale::dos {

// A DOS call's answer: its value (a handle, a count) or its error code.
struct Answer {
  uint16_t value = 0;
  uint16_t error = 0;  // 0: the call succeeded
  bool ok() const { return error == 0; }
};

// Access and sharing of an open (int 21h, AH=3Dh).
inline constexpr uint8_t kReadOnly = 0x00;
inline constexpr uint8_t kWriteOnly = 0x01;
inline constexpr uint8_t kReadWrite = 0x02;
inline constexpr uint8_t kDenyAll = 0x10;
inline constexpr uint8_t kDenyWrite = 0x20;
inline constexpr uint8_t kDenyNone = 0x40;

// Error codes the host acts on.
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kSeekError = 25;
inline constexpr uint16_t kSharingViolation = 32;
inline constexpr uint16_t kLockViolation = 33;
inline constexpr uint16_t kDiskFull = 39;  // no DOS call gives it; a write of 0 does
inline constexpr uint16_t kFileExists = 80;

inline constexpr uint16_t kStdout = 1;
inline constexpr uint16_t kStderr = 2;

// File attributes (int 21h, AX=4300h).
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrDirectory = 0x10;

Answer open(const char* path, uint8_t mode);
Answer create_new(const char* path);  // fails when a file of the name exists
Answer close(uint16_t handle);
Answer read(uint16_t handle, void* buffer, uint16_t count);
Answer write(uint16_t handle, const void* bytes, uint16_t count);
// Moves to `offset` from the start; false when DOS refused.
bool seek(uint16_t handle, uint32_t offset, uint16_t& error);
// The file's size, from a move to its end (the position is then undefined).
bool size_of(uint16_t handle, uint32_t& size, uint16_t& error);
Answer remove(const char* path);
Answer rename(const char* from, const char* to);
Answer commit(uint16_t handle);  // the file's buffers to the disk (DOS 3.3)
Answer device_info(uint16_t handle);
Answer attributes(const char* path);
// Locks one region of an open file (DOS 3.0 with SHARE loaded).
Answer lock(uint16_t handle, uint32_t offset, uint32_t length);
// The canonical full path of `path` into `out` (128 bytes).
Answer truename(const char* path, char* out);
// DOS's version: major in the low byte, minor in the high one.
uint16_t version();

// DOS's date and time of day.
struct DateTime {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
};
DateTime now();
// Waits `microseconds` through the BIOS (int 15h, AH=86h).
void wait(uint32_t microseconds);

// Words for a DOS error code, in the way the other hosts give the system's own.
const char* error_text(uint16_t error);

// Catches Ctrl-C and Ctrl-Break (int 23h) and critical errors (int 24h) for the run.
void catch_interrupts();
// True once the sysop has pressed Ctrl-C or Ctrl-Break.
bool ctrl_c_pressed();

[[noreturn]] void exit(uint8_t status);
// Writes `text` on standard output and ends the program at once with `status`.
[[noreturn]] void fail_at_once(const char* text, uint8_t status);

// The BIOS text screen (int 10h), page 0.
struct Cursor {
  uint8_t row = 0;
  uint8_t column = 0;
};
Cursor cursor();
void set_cursor(Cursor at);
// Writes one glyph with its attribute at the cursor; the cursor stays.
void put_glyph(uint8_t glyph, uint8_t attribute);
// Scrolls rows `top` to `bottom` of the 80 columns up by `lines` (0: clears them),
// filling with `attribute`.
void scroll_up(uint8_t lines, uint8_t top, uint8_t bottom, uint8_t attribute);
// The screen's rows (25 on most cards, more where the BIOS says so).
uint8_t screen_rows();
uint8_t screen_columns();
void beep();

// The command tail DOS handed over (PSP:80h): its length byte and text.
const uint8_t* command_tail();

// The full path this program was started from, as DOS gives it after the
// environment.
std::string program_path();

// Runs the program at `path` with `tail` (a length byte, the text and CR) and waits
// for it; its exit code as the value.
Answer execute(const char* path, const uint8_t* tail);

}  // namespace vordale::dos
