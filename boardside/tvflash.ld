/* Layout of TVFLASH.BIN: one flat image at 0070:0000 in one 64 KB segment
 * (CS = DS = ES = SS = 0070H, offsets from 0), as it lies in the board's
 * memory once stage 1 has loaded stage 2 behind itself:
 *
 *   0           the header, then stage 1: the objects stage1_*.o (code,
 *               constants, data), L1 bytes in all
 *   L1          stage 2: everything else, L2 bytes
 *   L1 + L2     BSS of both stages (cleared by the entry), then the stack
 *   __memory_end  the first byte the program does not use
 *
 * Stage 1 runs before stage 2 is there, so nothing of it may lie behind
 * L1 but the BSS; scripts/build-boardside checks that stage 1's objects
 * need nothing of stage 2 but Stage2Main.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

StackSize = 0x600;

SECTIONS
{
  .stage1 0 : AT(0)
  {
    KEEP(*(.text.entry))
    */stage1_*.o(.text .text.* .rodata .rodata.* .data .data.*)
  }
  __stage1_size = .;

  .stage2 :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
  }
  __stage2_end = .;
  __stage2_size = __stage2_end - __stage1_size;

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  __bss_size = __bss_end - __bss_start;
  . = ALIGN(. + StackSize, 16);
  __stack_top = .;
  __memory_end = .;
  __memory_paragraphs = (__memory_end + 15) / 16;

  /* No static constructors run: none may be there. */
  .init_array : { *(.init_array .init_array.* .ctors) }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu.*) *(.fini_array*) *(.dtors) }

  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run on the board")
  ASSERT(__stage1_size <= 2048, "stage 1 is over 2048 bytes")
  ASSERT(__stage2_size <= 61440, "stage 2 is over 60 KB")
  ASSERT(__memory_end <= 0x10000, "code, data, BSS and stack exceed the 64 KB segment")
}
