# Building VORDALE.EXE and VORUNDO.EXE for DOS with Debian's own gcc:
#   cmake -S . -B build-dos --toolchain cmake/dos-i386.cmake && cmake --build build-dos
# gcc -m16 makes 32-bit code with operand- and address-size prefixes that runs in
# real mode on a 386 or later. -mno-80387 lets no floating-point instruction into
# the code (the ratio is judged in integers), so no coprocessor is needed.
# -mregparm=3, a 4-byte stack alignment and little inlining keep the code small:
# everything is compiled with these flags, so every call agrees on them, and each
# program's code must fit one 64 KB segment.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(VORDALE_DOS ON)
set(VORDALE_TESTS OFF CACHE BOOL "" FORCE)

set(vordale_dos_machine
    "-m16 -march=i386 -mno-80387 -mregparm=3 -mpreferred-stack-boundary=2 -ffreestanding \
-fno-pic -fno-pie -fno-exceptions -fno-rtti -fno-threadsafe-statics \
-fno-asynchronous-unwind-tables -fno-stack-protector -Os -finline-limit=4 \
-ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${vordale_dos_machine}")
set(CMAKE_ASM_FLAGS_INIT "${vordale_dos_machine}")
