// Entry of a flat program at 0070:0000, called far by the monitor with
// CS = DS = ES = 0070H, interrupts off and the monitor's own stack (outside
// the program). Keeps the monitor's SS:SP, switches to the program's stack
// in its own segment (a C++ program built with -m16 takes SS = DS), clears
// the BSS, runs the static constructors and main(), then puts the
// monitor's stack back and returns far to it (AX: main's value).
    .code16
    .section .text.entry, "ax"
    .globl _start
_start:
    cld
    movw %ss, %cs:monitor_ss
    movw %sp, %cs:monitor_sp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $__stack_top, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $__init_array_start, %si
1:  cmpw $__init_array_end, %si
    jae 2f
    pushw %si
    calll *(%si)
    popw %si
    addw $4, %si
    jmp 1b
2:  calll main
    movw %cs:monitor_ss, %ss
    movw %cs:monitor_sp, %sp
    lretw

monitor_ss: .word 0
monitor_sp: .word 0
    .section .note.GNU-stack, "", @progbits
