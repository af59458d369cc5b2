/* Entry of FLASHPRO.EXE and the few routines that need a bare register
 * set: the interrupt calls, the break entry, the far call into a ROM and
 * the switch that gives FS a 4 GB limit.
 *
 * The compiler's code (g++ -m16) keeps DS = ES = SS, addresses the stack
 * through ESP (whose high word must stay 0) and returns with a 32-bit
 * near return (retl), so every routine here is entered with calll and
 * leaves with retl.
 */
        .code16

        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        /* DOS enters with DS = ES = the PSP and SS:SP as the header sets
         * them: SS = the data segment. */
        movw    %ds, %bx
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %cs:DataSegment
        cli
        movl    $__stack_top, %esp
        sti
        cld
        movw    $__bss_start, %di
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        movw    %bx, DosPspSegment
        calll   DosStart                /* does not return */
1:      hlt
        jmp     1b

/* The data segment, kept in the code segment too, where an entry from
 * DOS or a ROM that changed DS can find it. */
        .globl  DataSegment
        .p2align 1
DataSegment:
        .word   0

        .text

/* Interrupt calls with the register block DosRegs (ax bx cx dx si di ds
 * es flags, 16 bits each): loads it, calls the interrupt, stores the
 * registers and the flags back. All 32-bit registers, DS and ES are kept. */
        .macro  INTERRUPT_CALL name, vector
        .globl  \name
\name:
        pushal
        pushw   %ds
        pushw   %es
        movw    DosRegs+0, %ax
        movw    DosRegs+2, %bx
        movw    DosRegs+4, %cx
        movw    DosRegs+6, %dx
        movw    DosRegs+8, %si
        movw    DosRegs+10, %di
        movw    DosRegs+14, %es
        movw    DosRegs+12, %ds
        int     $\vector
        pushw   %ds
        pushw   %ax
        movw    %cs:DataSegment, %ax
        movw    %ax, %ds
        popw    %ax
        popw    DosRegs+12
        movw    %ax, DosRegs+0
        movw    %bx, DosRegs+2
        movw    %cx, DosRegs+4
        movw    %dx, DosRegs+6
        movw    %si, DosRegs+8
        movw    %di, DosRegs+10
        movw    %es, DosRegs+14
        pushfw
        popw    DosRegs+16
        popw    %es
        popw    %ds
        popal
        cld
        retl
        .endm

        INTERRUPT_CALL DosInterrupt21, 0x21
        INTERRUPT_CALL BiosInterrupt10, 0x10

/* Interrupt 23h (Ctrl+C, Ctrl+Break), called by DOS when it notices the
 * break. DOS has put back the program's registers and stack; DS and the
 * high word of ESP are set again all the same before the compiled
 * handler runs, which ends the program and never returns here. */
        .globl  DosBreakEntry
DosBreakEntry:
        movw    %cs:DataSegment, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movzwl  %sp, %esp
        cld
        sti
        calll   DosBreak
1:      hlt
        jmp     1b

/* DosCallFar(segment, offset): 16-bit far call to segment:offset with all
 * general registers, DS and ES saved around it. */
        .globl  DosCallFar
DosCallFar:
        pushal
        pushw   %ds
        pushw   %es
        movw    40(%esp), %ax           /* 4 (return) + 32 + 4 */
        movw    44(%esp), %bx
        movw    %bx, FarTarget
        movw    %ax, FarTarget+2
        lcallw  *FarTarget
        movw    %cs:DataSegment, %ax
        movw    %ax, %ds
        popw    %es
        popw    %ds
        popal
        cld
        retl

/* DosLoadFlatFs(table): loads FS with the flat descriptor (selector 8 of
 * the descriptor table) in protected mode, with interrupts off, and
 * returns to real mode, then loads FS with 0 there (base 0, even if an
 * interrupt handler saves and reloads it). FS keeps the 4 GB limit until a
 * protected-mode load changes it. The caller has filled in the table's
 * linear base; its 6-byte pointer follows the two descriptors. */
        .globl  DosLoadFlatFs
DosLoadFlatFs:
        movl    4(%esp), %eax           /* table */
        lgdtl   16(%eax)
        pushfw
        cli
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        jmp     1f
1:      movw    $8, %dx
        movw    %dx, %fs
        andb    $0xFE, %al
        movl    %eax, %cr0
        jmp     2f
2:      xorw    %dx, %dx
        movw    %dx, %fs
        popfw
        retl
        .section .note.GNU-stack, "", @progbits
