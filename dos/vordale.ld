/* VORDALE.EXE and VORUNDO.EXE: MZ executables of two segments each, laid out by
 * this script alone.
 *
 *   file offset 0     the MZ header (32 bytes, no relocations)
 *   file offset 32    the code segment: .text, addressed from CS:0
 *   then              the data segment on the next paragraph: read-only data, data,
 *                     then bss, the heap and the stack (not in the file), addressed
 *                     from DS:0 = SS:0, 64 KB in all
 *
 * DOS relocates CS and SS itself (they are given relative to the load segment), so
 * the program needs no relocation table. Code and data have their own 64 KB each;
 * gcc's code only ever reads data through DS and SS, and jumps through CS. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)

__stack_size = 0x2000;
__data_offset = 0x10;   /* nothing lives at DS:0, so a null pointer names nothing */

SECTIONS {
  .header 0 : AT(0) {
    SHORT(0x5A4D)                                    /* "MZ" */
    SHORT(__file_size % 512)                         /* bytes in the last page */
    SHORT((__file_size + 511) / 512)                 /* 512-byte pages */
    SHORT(0)                                         /* relocations */
    SHORT(2)                                         /* header paragraphs */
    SHORT(__extra_paragraphs)                        /* least memory after the image */
    SHORT(__extra_paragraphs)                        /* most memory after the image */
    SHORT(__data_paragraph)                          /* SS, from the load segment */
    SHORT(0xFFFE)                                    /* SP */
    SHORT(0)                                         /* checksum, unused */
    SHORT(_start)                                    /* IP */
    SHORT(0)                                         /* CS, from the load segment */
    SHORT(0x1C)                                      /* where relocations would be */
    SHORT(0)                                         /* overlay */
    LONG(0)
  }
  .text 0 : AT(32) {
    *(.text.start)
    *(.text .text.*)
  }
  __text_end = .;
  __data_paragraph = (__text_end + 15) / 16;
  .data __data_offset : AT(32 + __data_paragraph * 16 + __data_offset) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(4);
  }
  __data_end = .;
  __file_size = 32 + __data_paragraph * 16 + __data_end;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __heap_start = .;
  __stack_top = 0xFFFE;
  __heap_end = 0x10000 - __stack_size;
  __extra_paragraphs = (0x10000 - __data_end + 15) / 16;
  /* Nothing ever throws (the heap ends the run instead), so no unwind tables. */
  /DISCARD/ : {
    *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*) *(.fini_array*) *(.dtors)
  }
}
ASSERT(__text_end <= 0x10000, "the code does not fit its 64 KB segment")
ASSERT(__heap_start + 0x4000 <= __heap_end, "the data leave less than 16 KB of heap")
