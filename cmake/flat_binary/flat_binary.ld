/* Layout of a flat 16-bit program the monitor runs at 0070:0000 (the file
 * is the memory image from offset 0; no header, no relocations).
 *
 * One 64 KB segment holds everything (CS = DS = ES = SS = 0070H once the
 * start code has run): the entry first, then code, constant and
 * initialised data; the BSS is not in the file (the start code clears it);
 * the program's stack grows down from __stack_top at the segment's end.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  .text 0 :
  {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __image_end = .;
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __stack_top = 0xFFF0;
  ASSERT(__bss_end + 0x1000 <= __stack_top, "the program leaves less than 4 KB of stack in its segment")
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
