# A resident test helper for DOSBox that does what DOS does with BREAK ON:
# DOSBox never calls INT 23h and hands a typed Ctrl-C to the next key read
# as a plain byte 03. Loaded once (CTRLC.COM), it hooks INT 21h; at each
# call, when the next key in the BIOS keyboard buffer is Ctrl-C, it takes
# the key out, echoes "^C" and a line end, and issues INT 23h with the
# caller's registers, as DOS does. When the handler returns, the call goes
# on to DOS.
#
# The key reads that wait (AH=01h and 08h, which DOS checks for Ctrl-C)
# wait here for a key first, so that a Ctrl-C typed at a prompt is seen
# before DOS reads it.
#
# CTRLC OFF does what DOS does with BREAK OFF, its default, instead: the
# check is made only in the console calls, AH=01h to 0Ch (MS-DOS 4.0:
# src/DOS/DISP.ASM checks every other call only when BREAK is ON, the
# CNTCFLAG test before DISPCALL; the console calls check through STATCHK,
# src/DOS/CTRLC.ASM, which reads the keyboard even with input redirected).
# A program whose output goes to a file then meets a Ctrl-C only where it
# makes such a call.
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        jmp install

old_int21:
        .word 0, 0
console_only:
        .byte 0

int21:
        cmpb $0, %cs:console_only
        je 1f
        cmpb $0x01, %ah
        jb chain
        cmpb $0x0C, %ah
        ja chain
1:      cmpb $0x01, %ah
        je wait_key
        cmpb $0x08, %ah
        jne check
wait_key:
        # Wait (halting until the next interrupt) for a key in the buffer.
        push %ax
wait_loop:
        movb $0x01, %ah
        int $0x16
        jnz waited
        sti
        hlt
        jmp wait_loop
waited:
        pop %ax
check:
        push %ax
        movb $0x01, %ah
        int $0x16               # ZF clear when a key waits; AL its ASCII code
        jz pass
        cmpb $0x03, %al
        jne pass
        xorb %ah, %ah
        int $0x16               # take the Ctrl-C out of the buffer
        push %bx
        movw $0x0E5E, %ax       # "^C" CR LF, as DOS echoes it
        xorw %bx, %bx
        int $0x10
        movb $'C', %al
        int $0x10
        movb $0x0D, %al
        int $0x10
        movb $0x0A, %al
        int $0x10
        pop %bx
        pop %ax
        int $0x23
        jmp int21               # the handler returned: the call goes on
pass:
        pop %ax
chain:
        ljmp *%cs:old_int21

install:
        # Any word on the command line ("OFF") asks for the BREAK OFF model.
        movb 0x80, %al
        testb %al, %al
        jz 1f
        movb $1, console_only
1:      movw $0x3521, %ax       # the old vector into ES:BX
        int $0x21
        movw %bx, old_int21
        movw %es, old_int21 + 2
        movw $0x2521, %ax
        movw $int21, %dx
        int $0x21
        # Stay resident up to install, in paragraphs, PSP included.
        movw $((install - _start + 0x100 + 15) / 16), %dx
        movw $0x3100, %ax
        int $0x21
