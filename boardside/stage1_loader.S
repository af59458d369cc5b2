/* Stage 1 of TVFLASH.BIN after the entry (docs/board-side-protocol.md,
 * steps 1 to 6): the UART taken as the monitor left it, the speeds its
 * clock can make, the clock calibrated on the first hello, the hello and
 * the speed handshake, stage 2 loaded behind stage 1 and checked, stage 2
 * run, and the UART put back. 16-bit code for size, as the line layer
 * (stage1_line.S). The handlers follow the compiler's convention, so that
 * ServeFrames calls them as it calls stage 2's; the rest is entered with
 * a 16-bit call.
 */
        .code16
        .section .note.GNU-stack, "", @progbits

        .set    COM1, 0x3F8
        .set    INTERRUPT_ENABLE, COM1 + 1
        .set    FIFO_CONTROL, COM1 + 2  /* IIR when read */
        .set    LINE_CONTROL, COM1 + 3
        .set    MODEM_CONTROL, COM1 + 4
        .set    DIVISOR_LATCH, 0x80
        .set    MONITOR_SPEED, 9600
        .set    TAKEN, 0
        .set    NOT_TAKEN, 1
        .set    RUN_ENDS, 2
        /* The steps of stage 1. */
        .set    GREETING, 0
        .set    CONFIRMING, 1
        .set    CONFIRMED, 2
        .set    LOADING, 3

        .globl  Stage1Main, StackRefusal

        .section .rodata.stage1_loader, "a", @progbits
/* The Q frame, whole (SOH, 'Q', length 1, reason 1, then the CRC-32 of
 * 51H 01H 00H 01H): the entry sends it when the monitor's stack lies in
 * the program's memory, before anything is set up. */
StackRefusal:
        .byte   0x01, 'Q', 1, 0, 1, 0x7A, 0xED, 0x30, 0x24
/* The candidate speeds as multiples of 9600: 115200, 57600, 38400, 19200. */
Ratios: .byte   12, 6, 4, 2
        .p2align 2
Handlers:
        .byte   'S', 0, 0, 0
        .long   on_speed
        .byte   'C', 0, 0, 0
        .long   on_confirm
        .byte   'P', 0, 0, 0
        .long   on_part
        .byte   'R', 0, 0, 0
        .long   on_run
        .byte   'X', 0, 0, 0
        .long   on_exit
        .set    HANDLER_COUNT, 5

        .section .bss.stage1_loader, "aw", @nobits
/* The hello's payload: protocol, program major and minor, the monitor's
 * divisor, flags, n, then the n speeds offered; the monitor's own speed
 * follows them (not sent), and each speed's divisor lies 20 bytes on. */
HelloOut:       .skip 7
OfferSpeeds:    .skip 5 * 4
OfferDivisors:  .skip 5 * 4
        .set    HelloFlags, HelloOut + 5
        .set    OfferCount, HelloOut + 6
MonitorEntry:   .skip 2                 /* the monitor's speed in OfferSpeeds */
CurrentEntry:   .skip 2                 /* the line's speed now, in OfferSpeeds */
HelloLength:    .skip 2
NextPart:       .skip 2                 /* offset in stage 2 of the next P frame's bytes */
SavedLcr:       .skip 1
SavedIer:       .skip 1
SavedMcr:       .skip 1
SavedFifos:     .skip 1                 /* IIR bits 7..6: C0H with the FIFOs on */
Step:           .skip 1
HellosLeft:     .skip 1
        .set    MonitorDivisor, OfferDivisors + 16      /* at most 4 offers: written at once */

        .section .text.stage1_loader, "ax", @progbits

Stage1Main:
        call    make_crc_table
        call    take_uart
        call    find_speeds
        /* The clock: the polls while the first hello goes out back to
         * back at 9600 bit/s, 10 bits (1.0417 ms) a byte. */
        call    wait_sent
        pushl   Polls
        call    send_hello
        call    wait_sent
        movl    Polls, %eax
        popl    %edx
        subl    %edx, %eax
        imull   $24, %eax, %eax
        movzwl  HelloLength, %ecx
        addw    $8, %cx
        imull   $25, %ecx, %ecx
        xorl    %edx, %edx
        divl    %ecx
        testl   %eax, %eax
        jnz     1f
        incl    %eax
1:      movl    %eax, PollsPerMs
        imull   $50, %eax, %eax
        movl    %eax, GapPolls
        call    greet
        pushl   $0
        pushl   $on_quiet
        pushl   $HANDLER_COUNT
        pushl   $Handlers
        calll   ServeFrames
        addw    $16, %sp
        /* 100 ms after the last byte, so that the host has its end at the
         * monitor's speed again before the monitor's prompt. */
        call    wait_sent
        imull   $100, PollsPerMs, %ecx
1:      call    poll
        addr32 loop 1b
        /* the UART as the monitor left it: divisor, LCR, IER, FIFOs, MCR */
        movw    MonitorDivisor, %cx
        call    set_divisor
        movb    $INTERRUPT_ENABLE & 0xFF, %dl
        movb    SavedIer, %al
        outb    %al, %dx
        incw    %dx
        movb    SavedFifos, %al
        shrb    $7, %al                 /* FIFOs on: 01H, else 00H */
        outb    %al, %dx
        movb    $MODEM_CONTROL & 0xFF, %dl
        movb    SavedMcr, %al
        outb    %al, %dx
        ret

/* take_uart: keeps LCR, the divisor, IER, the FIFOs' state and MCR; then
 * IER 0 (the program polls) and the FIFOs on and cleared. */
take_uart:
        movw    $LINE_CONTROL, %dx
        inb     %dx, %al
        movb    %al, SavedLcr
        orb     $DIVISOR_LATCH, %al
        outb    %al, %dx
        movb    $COM1 & 0xFF, %dl
        inb     %dx, %al
        movb    %al, MonitorDivisor
        incw    %dx
        inb     %dx, %al
        movb    %al, MonitorDivisor + 1
        movb    $LINE_CONTROL & 0xFF, %dl
        movb    SavedLcr, %al
        outb    %al, %dx
        movb    $INTERRUPT_ENABLE & 0xFF, %dl
        inb     %dx, %al
        movb    %al, SavedIer
        xorb    %al, %al
        outb    %al, %dx
        incw    %dx
        inb     %dx, %al
        andb    $0xC0, %al
        movb    %al, SavedFifos
        movb    $0x07, %al              /* FIFOs on, both cleared */
        outb    %al, %dx
        movb    $MODEM_CONTROL & 0xFF, %dl
        inb     %dx, %al
        movb    %al, SavedMcr
        ret

/* set_divisor: the divisor CX, once the last byte has left. Changes AX,
 * DX (DH = 03H after it). */
set_divisor:
        call    wait_sent
        movw    $LINE_CONTROL, %dx
        movb    SavedLcr, %al
        orb     $DIVISOR_LATCH, %al
        outb    %al, %dx
        movb    $COM1 & 0xFF, %dl
        movb    %cl, %al
        outb    %al, %dx
        incw    %dx
        movb    %ch, %al
        outb    %al, %dx
        movb    $LINE_CONTROL & 0xFF, %dl
        movb    SavedLcr, %al
        outb    %al, %dx
        ret

/* find_speeds: the candidates 9600 k that a divisor n makes within 2%:
 * the clock taken as 16 x 9600 x the monitor's divisor d (the monitor at
 * 9600 bit/s), n = d / k rounded, offered when |d - k n| x 50 <= k n.
 * Highest first, then the monitor's own speed; and the hello's head. */
find_speeds:
        movw    $Ratios, %si
        movw    $OfferSpeeds, %di
1:      lodsb
        cbtw
        movw    %ax, %bx                /* k */
        shrw    $1, %ax
        addw    MonitorDivisor, %ax
        jc      3f
        xorw    %dx, %dx
        divw    %bx                     /* n */
        testw   %ax, %ax
        jz      3f
        movw    %ax, %cx
        mulw    %bx
        movw    %ax, %bp                /* k n */
        subw    MonitorDivisor, %ax
        jnc     2f
        negw    %ax
2:      imulw   $50, %ax, %ax
        cmpw    %bp, %ax
        ja      3f
        movw    %cx, 20(%di)
        movw    $MONITOR_SPEED, %ax
        mulw    %bx
        stosw
        xchgw   %ax, %dx
        stosw
        incb    OfferCount
3:      cmpw    $Ratios + 4, %si
        jb      1b
        movw    %di, MonitorEntry
        movw    %di, CurrentEntry
        movw    MonitorDivisor, %ax
        movw    %ax, 20(%di)
        movw    $MONITOR_SPEED, (%di)
        subw    $HelloOut, %di
        movw    %di, HelloLength
        movw    $HelloOut, %di
        movb    $1, %al
        stosb
        movw    ProgramHeader + 12, %ax
        stosw
        movw    MonitorDivisor, %ax
        stosw
        ret

send_hello:
        movb    $'H', %al
        movw    $HelloOut, %si
        movw    HelloLength, %cx
        jmp     send_frame

/* send_speed: frame of type AL with the line's speed now. */
send_speed:
        movw    CurrentEntry, %si
        movw    $4, %cx
        jmp     send_frame

/* set_span: QuietSpan = AX milliseconds. */
set_span:
        movzwl  %ax, %eax
        mull    PollsPerMs
        movl    %eax, QuietSpan
        ret

/* greet: H every second until a frame comes, for 10 s (the first H sent). */
greet:
        movb    $GREETING, Step
        movb    $9, HellosLeft
        movw    $1000, %ax
        jmp     set_span

/* load: 10 s without a frame ends the run. */
load:
        movb    $LOADING, Step
        movw    $10000, %ax
        jmp     set_span

taken:  movb    $TAKEN, %al
        retl
not_taken:
        movb    $NOT_TAKEN, %al
        retl
run_ends:
        movb    $RUN_ENDS, %al
        retl

on_quiet:
        movb    Step, %al
        cmpb    $LOADING, %al
        je      run_ends
        cmpb    $GREETING, %al
        jne     1f
        decb    HellosLeft
        js      run_ends
        call    send_hello
        jmp     not_taken
1:      movw    MonitorEntry, %si       /* the new speed was not confirmed */
        movw    %si, CurrentEntry
        movw    20(%si), %cx
        call    set_divisor
        movb    $1, HelloFlags
        call    send_hello
        call    greet
        jmp     not_taken

/* S: the speed wanted, when it is offered (or the monitor's); any other,
 * or the current one, is answered with the current one and kept. */
on_speed:
        movw    CurrentEntry, %si
        cmpw    $4, PayloadLength
        jne     2f
        movl    Payload, %eax
        movzbw  OfferCount, %cx
        incw    %cx
        movw    $OfferSpeeds, %di
1:      cmpl    (%di), %eax
        je      3f
        addw    $4, %di
        loop    1b
2:      movw    %si, %di
3:      cmpw    %si, %di
        movw    %di, CurrentEntry
        pushf
        movb    $'S', %al
        call    send_speed
        popf
        je      4f
        movw    CurrentEntry, %si
        movw    20(%si), %cx
        call    set_divisor
        movb    $CONFIRMING, Step
        movw    $1000, %ax
        call    set_span
        jmp     taken
4:      call    load
        jmp     taken

/* C: answered whenever it names the current speed; only the first, while
 * confirming, is taken: the host's next frame must then come within 1 s. */
on_confirm:
        cmpw    $4, PayloadLength
        jne     not_taken
        movw    CurrentEntry, %si
        movl    Payload, %eax
        cmpl    (%si), %eax
        jne     not_taken
        movb    $'C', %al
        call    send_speed
        cmpb    $CONFIRMING, Step
        jne     not_taken
        movb    $CONFIRMED, Step
        jmp     taken

/* P: the bytes at the offset expected go to 0070:L1 + offset; A or N
 * with the offset expected next. */
on_part:
        cmpb    $CONFIRMING, Step
        je      not_taken
        call    load
        movw    PayloadLength, %cx
        subw    $2, %cx
        jb      nak_part
        movw    Payload, %di
        cmpw    NextPart, %di
        jne     nak_part
        movw    %di, %ax
        addw    %cx, %ax
        jc      nak_part
        cmpw    ProgramHeader + 16, %ax
        ja      nak_part
        addw    ProgramHeader + 14, %di
        movw    $Payload + 2, %si
        rep movsb
        movw    %ax, NextPart
        movb    $'A', %al
        jmp     1f
nak_part:
        movb    $'N', %al
1:      movzwl  NextPart, %ecx
        call    send_word
        jmp     taken

/* R: with the whole of stage 2 in and its CRC right, R and stage 2;
 * otherwise N: after a wrong CRC N(0), stage 2 again from its start. */
on_run:
        cmpb    $CONFIRMING, Step
        je      not_taken
        call    load
        movw    NextPart, %cx
        cmpw    ProgramHeader + 16, %cx
        jne     nak_part
        orl     $-1, Crc
        movw    ProgramHeader + 14, %si
        jcxz    2f
1:      lodsb
        call    crc_step
        loop    1b
2:      movl    Crc, %eax
        notl    %eax
        cmpl    ProgramHeader + 20, %eax
        jne     3f
        movb    $'R', %al
        call    send_frame
        calll   Stage2Main
        jmp     run_ends
3:      movw    $0, NextPart
        jmp     nak_part

/* X: the run ends. */
on_exit:
        movb    $'X', %al
        xorw    %cx, %cx
        call    send_frame
        jmp     run_ends
