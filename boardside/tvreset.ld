/* Layout of TVRESET.BIN: the header and the code, flat at 0070:0000. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  .text 0 : AT(0) { KEEP(*(.text.entry)) }
  __image_size = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.data) *(.bss) }
  ASSERT(__image_size <= 1024, "TVRESET.BIN is over 1024 bytes")
}
