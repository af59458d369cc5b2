/* Entry of TVFLASH.BIN at 0070:0000, as the monitor's "g 70:0" enters it:
 * CS:IP = 0070:0000 and a far (16-bit) return address on the monitor's
 * stack. Nothing else is taken for granted: DS, ES and the interrupt flag
 * may be anything.
 *
 * Before anything of ours is written the monitor's stack is checked: when
 * SS:SP lies inside the memory the program uses (0070:0000 up to its
 * stack's top, in whole paragraphs), the Q frame is sent at the monitor's
 * settings and the program returns at once, having written nothing of its
 * memory but the saved AX and SS in its own code. Otherwise the program takes its own stack at the top
 * of its memory, keeps the monitor's registers and flags there, runs with
 * interrupts off and DS = ES = SS = CS, and puts all of it back before the
 * far return on the monitor's stack.
 *
 * Stage1Main (stage1_loader.S) is entered with a 16-bit call.
 */
#include "header.inc"

        .section .note.GNU-stack, "", @progbits

        .code16
        .section .text.entry, "ax", @progbits
        .globl  _start, ProgramHeader
_start:
ProgramHeader:
        PROGRAM_HEADER "TVFLASH", __stage1_size, __stage2_size

entry:  movw    %ax, %cs:entry_ax
        movw    %ss, %cs:monitor_ss
        movw    %sp, %ax                /* the paragraph of SS:SP, from 0070H on */
        shrw    $4, %ax
        addw    %cs:monitor_ss, %ax
        subw    $0x70, %ax
        cmpw    $__memory_paragraphs, %ax
        jb      refuse
        movl    %esp, %cs:monitor_esp
        movw    %cs, %ax
        movw    %ax, %ss                /* no interrupt before the next instruction */
        movl    $__stack_top, %esp
        movw    %cs:entry_ax, %ax
        pushfl
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        cli
        cld
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        movw    $__bss_start, %di
        movw    $__bss_size, %cx
        xorb    %al, %al
        rep stosb
        call    Stage1Main
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        popfl
        movw    %cs:monitor_ss, %ss
        movl    %cs:monitor_esp, %esp
        lretw

/* The Q frame (StackRefusal, 9 bytes), byte by byte at whatever speed the
 * monitor left, then the return with the registers as they came. */
refuse: pushf
        pushw   %cx
        pushw   %dx
        pushw   %si
        movw    $StackRefusal, %si
        movw    $9, %cx
1:      movw    $0x3FD, %dx
2:      inb     %dx, %al
        testb   $0x20, %al              /* transmitter holding register empty */
        jz      2b
        movb    $0xF8, %dl
        lodsb   %cs:(%si), %al
        outb    %al, %dx
        loop    1b
        movb    $0xFD, %dl
3:      inb     %dx, %al
        testb   $0x40, %al              /* transmitter empty: the frame is out */
        jz      3b
        popw    %si
        popw    %dx
        popw    %cx
        popf
        movw    %cs:entry_ax, %ax
        lretw

        .p2align 2
monitor_esp: .long 0
monitor_ss:  .word 0
entry_ax:    .word 0
