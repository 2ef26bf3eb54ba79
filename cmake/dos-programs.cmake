# VORDALE.EXE and VORUNDO.EXE (the toolchain cmake/dos-i386.cmake): the shared
# modules over the DOS host and a runtime of its own (dos/). The run and the undo do
# not fit one 64 KB code segment together, so they make two programs: VORDALE.EXE
# starts VORUNDO.EXE for --undo. Each is linked as ELF by the compiler (for the
# link-time optimization), laid out by dos/vordale.ld, and copied out as bytes beside
# its ELF: ld's own binary output gets the addresses of the library's unique symbols
# wrong (it gives them 0).
enable_language(ASM)

# The machine's flags are the toolchain's alone, whatever the build type.
foreach(config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${config} "")
  set(CMAKE_ASM_FLAGS_${config} "")
endforeach()

# The dispatch is shared; the checking run is VORDALE.EXE's alone and the undo
# VORUNDO.EXE's, each passed to the dispatch by its program's main.
set(vordale_dos_run src/run/check.cpp)
set(vordale_dos_undo src/run/undo.cpp)
set(vordale_dos_modules ${VORDALE_SHARED_SOURCES})
list(REMOVE_ITEM vordale_dos_modules ${vordale_dos_run} ${vordale_dos_undo}
     src/run/both_actions.cpp)

add_library(vordale_dos_shared OBJECT
  ${vordale_dos_modules}
  src/platform/buffered_output.cpp
  src/platform/standard_streams.cpp
  src/platform/dos/program.cpp
  src/platform/dos/command_tail.cpp
  src/platform/dos/dos_names.cpp
  src/platform/dos/dos_host.cpp
  src/platform/dos/dos_calls.cpp
  dos/runtime.cpp
  dos/crt0.S
)
set(vordale_dos_includes ${CMAKE_CURRENT_SOURCE_DIR}/src
    ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(vordale_dos_options $<$<COMPILE_LANGUAGE:CXX>:-std=c++20 -flto ${VORDALE_STRICT_WARNINGS}>)
target_include_directories(vordale_dos_shared PRIVATE ${vordale_dos_includes})
target_compile_definitions(vordale_dos_shared PRIVATE VORDALE_SMALL_MEMORY)
target_compile_options(vordale_dos_shared PRIVATE ${vordale_dos_options})
# The runtime stays out of link-time optimization: the compiler's own calls to its
# division helpers and memcpy are only made after it.
set_source_files_properties(dos/runtime.cpp PROPERTIES COMPILE_OPTIONS -fno-lto)
# The run catches a heap that runs out; on DOS the heap never throws (the run holds
# a fixed amount, and the runtime ends the run with the same line should the heap
# still run out), so its handlers are compiled but never entered and carry no
# tables.
set_source_files_properties(${vordale_dos_run} src/run/run.cpp PROPERTIES
                            COMPILE_OPTIONS -fexceptions)

function(vordale_dos_program name)
  add_executable(${name} ${ARGN} $<TARGET_OBJECTS:vordale_dos_shared>)
  target_include_directories(${name} PRIVATE ${vordale_dos_includes})
  target_compile_definitions(${name} PRIVATE VORDALE_SMALL_MEMORY)
  target_compile_options(${name} PRIVATE ${vordale_dos_options})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINK_DEPENDS
                        ${CMAKE_CURRENT_SOURCE_DIR}/dos/vordale.ld)
  target_link_options(${name} PRIVATE -flto=auto -no-pie -static -nostdlib
    "LINKER:--no-check-sections,--gc-sections,-z,noexecstack,--build-id=none"
    "LINKER:-T,${CMAKE_CURRENT_SOURCE_DIR}/dos/vordale.ld"
    "LINKER:-Map,${CMAKE_CURRENT_BINARY_DIR}/${name}.map")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}>
            ${CMAKE_CURRENT_BINARY_DIR}/${name}.EXE
    COMMENT "Copying ${name}.EXE out of ${name}.elf")
endfunction()

vordale_dos_program(VORDALE ${vordale_dos_run} src/platform/dos/main.cpp
                    src/platform/dos/undo_exec.cpp)
vordale_dos_program(VORUNDO ${vordale_dos_undo} src/platform/dos/undo_main.cpp)
