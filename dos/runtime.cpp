// The little of a C and C++ runtime that VORDALE.EXE needs, for a freestanding
// 16-bit build with no library at all: the memory functions the compiler calls, a
// heap of fixed size behind operator new and delete, the ends of the standard
// library's failure paths, the 64-bit division helpers of libgcc (whose own copy is
// 32-bit code and cannot run in a 16-bit segment), and two functions of <cmath>.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "platform/dos/dos_calls.h"

extern "C" {
extern char __heap_start[];
extern char __heap_end[];
}

namespace {

// The heap: blocks back to back from __heap_start to __heap_end, each led by a
// header of its size in bytes (a multiple of 8, header included) whose low bit says
// it is in use. Allocation takes the first free block that fits, joining free
// neighbours on the way; a freed block is only marked. It is the one piece of
// state the runtime keeps.
struct Heap {
  uint32_t* first = nullptr;
  uint32_t* end = nullptr;
};
Heap heap_state;

constexpr uint32_t kUsed = 1;
constexpr uint32_t kUnit = 8;

uint32_t* next_block(uint32_t* block) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(block) + (*block & ~kUsed));
}

void start_heap() {
  char* start = __heap_start +
                ((kUnit - 4 - reinterpret_cast<uintptr_t>(__heap_start) % kUnit) % kUnit);
  const auto bytes = static_cast<uint32_t>(__heap_end - start) & ~(kUnit - 1);
  heap_state.first = reinterpret_cast<uint32_t*>(start);
  heap_state.end = reinterpret_cast<uint32_t*>(start + bytes);
  *heap_state.first = bytes;
}

void* allocate(size_t size) {
  if (heap_state.first == nullptr) {
    start_heap();
  }
  if (size > 0xFFF0) {
    return nullptr;
  }
  const uint32_t need = (static_cast<uint32_t>(size) + 4 + kUnit - 1) & ~(kUnit - 1);
  for (uint32_t* block = heap_state.first; block != heap_state.end;
       block = next_block(block)) {
    if ((*block & kUsed) != 0) {
      continue;
    }
    // Join the free blocks that follow.
    for (uint32_t* after = next_block(block);
         after != heap_state.end && (*after & kUsed) == 0; after = next_block(block)) {
      *block += *after;
    }
    if (*block < need) {
      continue;
    }
    if (*block - need >= kUnit) {
      uint32_t* rest = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(block) + need);
      *rest = *block - need;
      *block = need;
    }
    *block |= kUsed;
    return block + 1;
  }
  return nullptr;
}

void release(void* p) {
  if (p != nullptr) {
    static_cast<uint32_t*>(p)[-1] &= ~kUsed;
  }
}

[[noreturn]] void out_of_memory() {
  vordale::dos::fail_at_once(" ERROR: NOT ENOUGH MEMORY!\r\n", 5);
}

}  // namespace

// The largest block the heap could give now, free neighbours joined.
size_t dos_heap_largest_free() {
  if (heap_state.first == nullptr) {
    start_heap();
  }
  size_t largest = 0;
  size_t run = 0;
  for (uint32_t* block = heap_state.first; block != heap_state.end;
       block = next_block(block)) {
    if ((*block & kUsed) != 0) {
      run = 0;
      continue;
    }
    run += *block;
    if (run > largest) {
      largest = run;
    }
  }
  return largest < 4 ? 0 : largest - 4;
}

void* operator new(size_t size) {
  void* p = allocate(size);
  if (p == nullptr) {
    out_of_memory();
  }
  return p;
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocate(size);
}
void operator delete(void* p) noexcept {
  release(p);
}
void operator delete[](void* p) noexcept {
  release(p);
}
void operator delete(void* p, size_t) noexcept {
  release(p);
}
void operator delete[](void* p, size_t) noexcept {
  release(p);
}

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  while (n-- != 0) {
    *d++ = *s++;
  }
  return dest;
}

void* memmove(void* dest, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  const auto* s = static_cast<const unsigned char*>(src);
  if (d < s) {
    while (n-- != 0) {
      *d++ = *s++;
    }
  } else {
    while (n-- != 0) {
      d[n] = s[n];
    }
  }
  return dest;
}

void* memset(void* dest, int c, size_t n) {
  auto* d = static_cast<unsigned char*>(dest);
  while (n-- != 0) {
    *d++ = static_cast<unsigned char>(c);
  }
  return dest;
}

int memcmp(const void* a, const void* b, size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; n != 0; --n, ++x, ++y) {
    if (*x != *y) {
      return *x < *y ? -1 : 1;
    }
  }
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') {
    ++n;
  }
  return n;
}

void* memchr(const void* s, int c, size_t n) {
  const auto* p = static_cast<const unsigned char*>(s);
  for (; n != 0; --n, ++p) {
    if (*p == static_cast<unsigned char>(c)) {
      return const_cast<unsigned char*>(p);
    }
  }
  return nullptr;
}

// A pure virtual function called: a fault of the program itself.
void __cxa_pure_virtual() {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (PURE VIRTUAL CALL)!\r\n", 5);
}

// abort(), where the library's templates end a path that cannot be taken (an
// empty variant read): a fault of the program itself.
void abort() {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (ABORT)!\r\n", 5);
}

// The run's handlers of a heap that runs out are compiled but never entered: no
// exception is ever thrown, and there is no unwinder. Should one be reached all
// the same, the program ends at once.
[[noreturn]] void dos_no_unwinder() {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (NO UNWINDER)!\r\n", 5);
}
void _Unwind_Resume(void*) {
  dos_no_unwinder();
}
void* __cxa_begin_catch(void*) {
  dos_no_unwinder();
}
void __cxa_end_catch() {
  dos_no_unwinder();
}
int __gxx_personality_v0(...) {
  dos_no_unwinder();
}

// The type descriptions the handlers name point at these; nothing reads them.
const void* dos_class_type_info[4] __asm__("_ZTVN10__cxxabiv117__class_type_infoE") = {};
const void* dos_si_class_type_info[4] __asm__(
    "_ZTVN10__cxxabiv120__si_class_type_infoE") = {};

// Static objects are never destroyed: the program ends by DOS's exit call.
int __cxa_atexit(void (*)(void*), void*, void*) {
  return 0;
}
void* __dso_handle = nullptr;

// 64-bit division, shift and subtract.
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rem) {
  if (d == 0) {
    vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (DIVISION BY ZERO)!\r\n", 5);
  }
  uint64_t q = 0;
  uint64_t r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = (r << 1) | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t{1} << bit;
    }
  }
  if (rem != nullptr) {
    *rem = r;
  }
  return q;
}
uint64_t __udivdi3(uint64_t n, uint64_t d) {
  return __udivmoddi4(n, d, nullptr);
}
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r = 0;
  __udivmoddi4(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) {
  const uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const uint64_t q = __udivdi3(un, ud);
  return static_cast<int64_t>((n < 0) != (d < 0) ? 0 - q : q);
}
int64_t __moddi3(int64_t n, int64_t d) {
  const uint64_t un = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const uint64_t ud = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  const uint64_t r = __umoddi3(un, ud);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}

// <cmath>: the larger of two floats (a NaN loses), and x times 2 to the e, exact
// for every result a float can hold.
float fmaxf(float a, float b) {
  if (a != a) {
    return b;
  }
  if (b != b) {
    return a;
  }
  return a < b ? b : a;
}
float ldexpf(float x, int e) {
  double v = x;
  for (; e > 0; --e) {
    v *= 2.0;
  }
  for (; e < 0; ++e) {
    v *= 0.5;
  }
  return static_cast<float>(v);
}

}  // extern "C"

// The standard library's failure paths. The program is built without exceptions,
// so each of them ends the run at once, with a line that says so and status 5.
namespace std {
void __throw_bad_alloc() {
  out_of_memory();
}
void __throw_bad_array_new_length() {
  out_of_memory();
}
void __throw_length_error(const char*) {
  out_of_memory();
}
void __throw_logic_error(const char*) {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (LOGIC ERROR)!\r\n", 5);
}
void __throw_out_of_range(const char*) {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (OUT OF RANGE)!\r\n", 5);
}
void __throw_out_of_range_fmt(const char*, ...) {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (OUT OF RANGE)!\r\n", 5);
}
void __throw_invalid_argument(const char*) {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (INVALID ARGUMENT)!\r\n", 5);
}
void __throw_bad_function_call() {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (EMPTY FUNCTION)!\r\n", 5);
}
void __throw_bad_optional_access() {
  vordale::dos::fail_at_once(" ERROR: INTERNAL FAULT (EMPTY OPTIONAL)!\r\n", 5);
}

// The library's own copy of basic_string<char> is not there to link against: the
// program holds its own.
template class basic_string<char>;
}  // namespace std
