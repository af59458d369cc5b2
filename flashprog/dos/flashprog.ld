/* Layout of FLASHPRO.EXE (small model, no relocations).
 *
 * The code segment starts at the load segment: CS-relative offsets run
 * from 0 with the entry first. The data segment follows it, paragraph
 * aligned in the file; its offsets run from 0 again, so code and data
 * addresses overlap (ld --no-check-sections). The first 16 bytes of the
 * data segment are kept empty so that no object has the address 0 (the
 * null pointer). Constant data, initialised data, the BSS and the stack
 * share the one 64 KB data segment (SS = DS = ES); the stack fills what
 * the BSS leaves up to offset FFFCH.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

MinimumStack = 0x2000;

SECTIONS
{
  .text 0 : AT(0)
  {
    KEEP(*(.text.entry))
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_end = .;

  .data 0 : AT(ALIGN(LOADADDR(.text) + SIZEOF(.text), 16))
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_end = .;
  __data_paragraph = LOADADDR(.data) / 16;

  .bss (NOLOAD) : ALIGN(16)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __stack_top = 0xFFFC;

  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu.*) *(.fini_array*) *(.dtors) }

  ASSERT(__code_end <= 0x10000, "code segment overflow: the code exceeds 64 KB")
  ASSERT(__bss_end + MinimumStack <= __stack_top, "data segment overflow: data, BSS and 8 KB of stack exceed 64 KB")
}
