/* TVRESET.BIN: resets the board through System Control Port A (port 92H),
 * whose bit 0 going from 0 to 1 is the fast reset (bit 1 is the A20 gate,
 * which flashprog opens). Entered at 0070:0000 by the monitor's "g 70:0"
 * with a far return address on its stack. Bit 0 is cleared first, so that
 * the next write is a rising edge whatever the port held, the other bits
 * kept. A board that is still running about 65,536 port reads later (tens
 * of milliseconds) did not reset: the port is put back as it was found and
 * the program returns to the monitor, which prompts again.
 */
#include "header.inc"

        .section .note.GNU-stack, "", @progbits

        .code16
        .section .text.entry, "ax", @progbits
        .globl  _start
_start:
        PROGRAM_HEADER "TVRESET", __image_size, 0

        pushw   %ax
        pushw   %cx
        inb     $0x92, %al
        movb    %al, %ah                /* as found */
        andb    $0xFE, %al
        outb    %al, $0x92
        orb     $0x01, %al
        outb    %al, $0x92              /* the reset */
        xorw    %cx, %cx
1:      inb     $0x92, %al
        loop    1b
        movb    %ah, %al
        outb    %al, $0x92
        popw    %cx
        popw    %ax
        lretw
