# PARENT.COM: a test helper that runs a program as a parent that gives it an
# empty environment or none at all, which COMMAND.COM never does:
#
#   PARENT E C:\SETUP.EXE [ARGS]   the environment is empty: "00 00"
#   PARENT N C:\SETUP.EXE [ARGS]   no environment: PSP:2Ch = 0
#
# and ends with the program's exit code.
#
# What DOS does with the environment a parent passes (MS-DOS 4.0,
# src/DOS/EXEC.ASM; FreeDOS, kernel/task.c, ChildEnv): it copies the strings
# up to the first two zero bytes, so an empty one is just those two, then
# appends a word count (1) and the program's full path. DOS itself never
# leaves PSP:2Ch at 0, but a parent can: this one loads the program with
# INT 21h AX=4B01h (load, do not run), clears the child's PSP:2Ch, points
# its termination address (PSP:0Ah) back here and jumps to its entry.
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        mov $stack_top, %sp
        # Keep only this image (its stack included): the rest of the memory
        # is for the program.
        mov $((image_end - _start + 0x100 + 15) / 16), %bx
        mov $0x4A00, %ax
        int $0x21

        # The command tail: the mode letter, the program, its arguments.
        mov $0x81, %si
        call skip_blanks
        lodsb
        orb $0x20, %al
        mov %al, mode
        call skip_blanks
        mov $program, %di
1:      lodsb
        cmp $' ', %al
        je 2f
        cmp $0x0D, %al
        je 2f
        stosb
        jmp 1b
2:      movb $0, (%di)
        dec %si
        # The rest, from its blank, is the program's own command tail.
        mov $tail + 1, %di
        xor %cx, %cx
3:      lodsb
        stosb
        cmp $0x0D, %al
        je 4f
        inc %cx
        jmp 3b
4:      mov %cl, tail

        # The empty environment: its paragraph in this segment.
        mov $empty_environment, %ax
        shr $4, %ax
        mov %cs, %bx
        add %bx, %ax
        mov %ax, parameters
        mov %cs, parameters + 4
        mov %cs, parameters + 8
        mov %cs, parameters + 12

        mov $parameters, %bx
        mov $program, %dx
        mov $0x4B01, %ax
        int $0x21
        jc failed

        # The child is loaded and its PSP is the current one.
        mov $0x6200, %ax
        int $0x21
        mov %bx, child_psp
        mov %bx, %es
        cmpb $'n', %cs:mode
        jne 5f
        movw $0, %es:0x2C
5:      movw $child_done, %es:0x0A
        mov %cs, %es:0x0C
        mov %sp, saved_sp

        cli
        mov parameters + 0x10, %ss
        mov parameters + 0x0E, %sp
        sti
        pop %ax                 # DOS leaves the start value of AX there
        push parameters + 0x14
        push parameters + 0x12
        mov child_psp, %bx
        mov %bx, %ds
        mov %bx, %es
        lret

child_done:
        cli
        mov %cs, %ax
        mov %ax, %ss
        mov %cs:saved_sp, %sp
        sti
        mov %ax, %ds
        mov %ax, %es
        mov $0x4D00, %ax        # the child's exit code into AL
        int $0x21
        mov $0x4C, %ah
        int $0x21

failed:
        mov $0x4CFE, %ax        # 254: the program could not be loaded
        int $0x21

skip_blanks:
        lodsb
        cmp $' ', %al
        je skip_blanks
        dec %si
        ret

mode:   .byte 0
child_psp:
        .word 0
saved_sp:
        .word 0
# The EXEC parameter block: environment segment, command tail, two FCBs
# (this PSP's), then the loaded program's SS:SP and CS:IP.
parameters:
        .word 0
        .word tail, 0
        .word 0x5C, 0
        .word 0x6C, 0
        .word 0, 0, 0, 0
program:
        .space 80
tail:
        .space 130
        .balign 16
empty_environment:
        .byte 0, 0
        .balign 16
        .space 512
stack_top:
image_end:
