/* The line layer of TVFLASH.BIN, in stage 1 and used by both stages
 * (docs/board-side-protocol.md, "Frames"): COM1 (the 16550 at 3F8H)
 * polled, the ring of received bytes, the CRC-32, frames sent and
 * received, and the loop that serves frames from a table of handlers.
 * Written in 16-bit code for size: stage 1 goes over the monitor's 9600
 * bit/s, 0.29 s per 128 bytes.
 *
 * ServeFrames follows the compiler's convention (g++ -m16: arguments on
 * the stack in 32-bit slots, entered with calll, left with retl, EBX ESI
 * EDI EBP kept, DS = ES = SS), and so do the handlers it calls; stage 2's
 * other entries into this layer are in stage2_line_entries.S. The
 * routines in lower case are entered with a 16-bit call, their registers
 * stated.
 */
        .code16
        .section .note.GNU-stack, "", @progbits

        .set    COM1, 0x3F8             /* RBR/THR, DLL with DLAB */
        .set    LINE_STATUS, COM1 + 5
        .set    DATA_READY, 0x01
        .set    HOLDING_EMPTY, 0x20
        .set    TRANSMITTER_EMPTY, 0x40
        .set    RING_SIZE, 4096
        .set    RING_MASK, RING_SIZE - 1
        .set    MAX_PAYLOAD, 1028
        .set    SOH, 0x01
        .set    TAKEN, 0
        .set    RUN_ENDS, 2

        .globl  Polls, PollsPerMs, GapPolls, QuietSpan, CrcTable, Payload, PayloadLength
        .globl  ServeFrames
        .globl  Crc, make_crc_table, crc_step, send_frame, send_word, wait_sent, poll

        .section .bss.stage1_line, "aw", @nobits
        .p2align 2
Polls:          .skip 4                 /* LSR reads so far: the clock */
PollsPerMs:     .skip 4
GapPolls:       .skip 4                 /* 50 ms: the longest gap inside a frame */
QuietSpan:      .skip 4
ServeSince:     .skip 4
Crc:            .skip 4
WordOut:        .skip 4
CrcTable:       .skip 1024
RingHead:       .skip 2
RingTail:       .skip 2
Ring:           .skip RING_SIZE
/* The frame taken last, from its type on: type, length, payload. */
FrameBuffer:    .skip 3 + MAX_PAYLOAD
        .set    PayloadLength, FrameBuffer + 1
        .set    Payload, FrameBuffer + 3

        .section .text.stage1_line, "ax", @progbits

/* poll: one look at the line status; a byte waiting goes into the ring
 * (a ring run over is found by the frames' CRC). AL = the status;
 * changes AL and DX. */
poll:   movw    $LINE_STATUS, %dx
        inb     %dx, %al
        incl    Polls
        testb   $DATA_READY, %al
        jz      1f
        pushw   %ax
        pushw   %bx
        movb    $COM1 & 0xFF, %dl
        inb     %dx, %al
        movw    RingHead, %bx
        andw    $RING_MASK, %bx
        movb    %al, Ring(%bx)
        incw    RingHead
        popw    %bx
        popw    %ax
1:      ret

/* wait_status: polls until the status has a bit of AH. Changes AL, EDX. */
wait_status:
        call    poll
        testb   %ah, %al
        jz      wait_status
        ret

/* wait_sent: until the transmitter is empty (the last byte is out).
 * Changes AX, DX. */
wait_sent:
        movb    $TRANSMITTER_EMPTY, %ah
        jmp     wait_status

/* send_byte: sends AL. Keeps EAX; changes EDX. */
send_byte:
        pushw   %ax
        movb    $HOLDING_EMPTY, %ah
        call    wait_status
        popw    %ax
        movw    $COM1, %dx
        outb    %al, %dx
        ret

/* make_crc_table: CrcTable[i] = the CRC-32 register after byte i. */
make_crc_table:
        movw    $CrcTable, %di
        xorw    %cx, %cx
1:      movzbl  %cl, %eax
        movb    $8, %ch
2:      shrl    $1, %eax
        jnc     3f
        xorl    $0xEDB88320, %eax
3:      decb    %ch
        jnz     2b
        stosl
        incb    %cl
        jnz     1b
        ret

/* crc_step: Crc takes byte AL. Changes EAX, BX. */
crc_step:
        xorb    Crc, %al
        movzbw  %al, %bx
        shlw    $2, %bx
        movl    Crc, %eax
        shrl    $8, %eax
        xorl    CrcTable(%bx), %eax
        movl    %eax, Crc
        ret

/* send_crc_byte: sends AL, Crc taking it. Keeps AX; changes BX, EDX. */
send_crc_byte:
        pushl   %eax
        call    crc_step
        popl    %eax
        jmp     send_byte

/* send_word: frame of type AL with the 4-byte payload ECX. */
send_word:
        movl    %ecx, WordOut
        movw    $WordOut, %si
        movw    $4, %cx
        /* fall through */

/* send_frame: frame of type AL, payload SI, CX bytes. Changes EAX, BX,
 * CX, EDX, SI. */
send_frame:
        orl     $-1, Crc
        pushw   %ax
        movb    $SOH, %al
        call    send_byte
        popw    %ax
        call    send_crc_byte
        movb    %cl, %al
        call    send_crc_byte
        movb    %ch, %al
        call    send_crc_byte
        jcxz    2f
1:      lodsb
        call    send_crc_byte
        loop    1b
2:      movl    Crc, %eax
        notl    %eax
        movb    $4, %cl
3:      call    send_byte
        shrl    $8, %eax
        loop    3b
        ret

/* frame_byte: AL = byte DI of the frame at the ring's tail once it has
 * come; carry set when 50 ms passed waiting for it. Changes AX, BX, DX,
 * ESI. */
frame_byte:
        call    poll                    /* one look a byte at least: bytes taken from the ring */
        movl    GapPolls, %esi          /* keep the UART's FIFO from overflowing meanwhile */
1:      movw    RingHead, %ax
        subw    RingTail, %ax
        cmpw    %di, %ax
        ja      2f
        call    poll
        decl    %esi
        jnz     1b
        stc
        ret
2:      movw    %di, %bx
        addw    RingTail, %bx
        andw    $RING_MASK, %bx
        movb    Ring(%bx), %al
        clc
        ret

/* take_frame: the frame whose SOH is at the ring's tail. AL = its type
 * (the frame is taken off the ring, its bytes in FrameBuffer), FFH when
 * its length or CRC is wrong, 0 when it stopped coming; for those two the
 * ring is left as it was. Changes EAX, BX, CX, EDX, DI. */
take_frame:
        orl     $-1, Crc
        movw    $1, %di
        movw    $3, %cx                 /* the last byte the CRC covers, once the length is known */
1:      call    frame_byte
        jc      5f
        movb    %al, FrameBuffer - 1(%di)
        call    crc_step
        cmpw    $3, %di
        jne     2f
        movw    PayloadLength, %cx
        cmpw    $MAX_PAYLOAD, %cx
        ja      4f
        addw    $3, %cx
2:      incw    %di
        cmpw    %cx, %di
        jbe     1b
        movl    Crc, %eax
        notl    %eax
        movl    %eax, Crc
        leaw    4(%di), %cx
3:      call    frame_byte
        jc      5f
        cmpb    Crc, %al
        jne     4f
        shrl    $8, Crc
        incw    %di
        cmpw    %cx, %di
        jb      3b
        movb    FrameBuffer, %al        /* types 0 and FFH would read as no frame, a bad one */
        testb   %al, %al
        jz      4f
        cmpb    $0xFF, %al
        je      4f
        addw    %di, RingTail
        ret
4:      movb    $0xFF, %al
        ret
5:      xorb    %al, %al
        ret

/* receive_frame: AL = the type of the next good frame, FFH for a frame
 * start whose length or CRC was wrong (the hunt then goes on at the byte
 * after its SOH), 0 when QuietSpan polls have passed since ServeSince.
 * Changes EAX, BX, CX, EDX, DI. */
receive_frame:
        movw    RingTail, %bx
        cmpw    RingHead, %bx
        jne     1f
        movl    Polls, %eax
        subl    ServeSince, %eax
        cmpl    QuietSpan, %eax
        jae     3f
        call    poll
        jmp     receive_frame
1:      andw    $RING_MASK, %bx
        cmpb    $SOH, Ring(%bx)
        je      2f
        incw    RingTail
        jmp     receive_frame
2:      call    take_frame
        movb    %al, %ah
        incb    %ah
        cmpb    $1, %ah
        ja      4f                      /* a good frame */
        incw    RingTail
        testb   %ah, %ah
        jz      4f                      /* a bad one */
        jmp     receive_frame
3:      xorb    %al, %al
4:      ret

/* void ServeFrames(const FrameHandler* table, uint8_t count,
 *                  Outcome (*onQuiet)(), void (*onBad)())
 * Each good frame goes to the handler of its type in the table (entries
 * of 8 bytes: the type, then the handler's 32-bit address at +4), a bad
 * one to onBad when it is not 0; onQuiet runs when QuietSpan polls have
 * passed since the last frame taken or the last onQuiet. Until a handler
 * or onQuiet answers RUN_ENDS. Handlers answer in AL. */
ServeFrames:
        pushal
        movw    %sp, %bp                /* the arguments from 36(%bp) on */
        pushl   Polls                   /* -4(%bp): when the quiet time began */
1:      movl    -4(%bp), %eax
        movl    %eax, ServeSince
        call    receive_frame
        testb   %al, %al
        jz      4f
        cmpb    $0xFF, %al
        je      5f
        movw    36(%bp), %si
        movzbw  40(%bp), %cx
2:      cmpb    %al, (%si)
        je      3f
        addw    $8, %si
        loop    2b
        jmp     1b                      /* a type without a handler: ignored */
3:      calll   *4(%si)
        jmp     6f
4:      calll   *44(%bp)
        cmpb    $RUN_ENDS, %al
        je      7f
        jmp     8f
5:      movl    48(%bp), %eax
        testl   %eax, %eax
        jz      1b
        calll   *%eax
        jmp     1b
6:      cmpb    $RUN_ENDS, %al
        je      7f
        cmpb    $TAKEN, %al
        jne     1b
8:      movl    Polls, %eax
        movl    %eax, -4(%bp)
        jmp     1b
7:      movw    %bp, %sp
        popal
        retl
