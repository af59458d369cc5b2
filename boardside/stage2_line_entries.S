/* Stage 2's entries into the line layer of stage 1 (stage1_line.S), in
 * the compiler's convention (line.h): they live in stage 2, which alone
 * calls them, so that stage 1 stays small. */
        .code16
        .section .note.GNU-stack, "", @progbits
        .section .text.stage2_line_entries, "ax", @progbits
        .globl  PollLine, SendFrame

/* uint8_t PollLine() */
PollLine:
        call    poll
        retl

/* void SendFrame(uint8_t type, const void* payload, uint16_t length) */
SendFrame:
        pushl   %esi
        pushl   %ebx
        movb    12(%esp), %al
        movw    16(%esp), %si
        movw    20(%esp), %cx
        call    send_frame
        popl    %ebx
        popl    %esi
        retl
