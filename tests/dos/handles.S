# HANDLES.COM: a test helper that runs a program the way a parent that holds
# file handles does, or a DOS whose FILES= in CONFIG.SYS is too low: the
# program inherits all but a few free handles and meets DOS error 4 (too
# many open files) on its next opens and creates.
#
#   HANDLES N PROGRAM [ARGUMENTS]
#
# A child inherits every handle of its parent that was not opened with the
# no-inherit bit, in the same slots of its own 20-entry table (MS-DOS 4.0's
# EXEC.ASM and FreeDOS's task.c copy the first 20 entries of the parent's
# table). So the helper grows its own table to 40 entries (INT 21h 67h),
# opens NUL until DOS refuses (error 4), closes the handles past the first
# 20 (EXEC itself takes one to open the program) and N of the first 20, runs
# PROGRAM (INT 21h 4B00h, the arguments as its command tail) and ends with
# PROGRAM's exit code: the program starts with N free handles. Assembled
# with `as --32`, linked at 0x100 as a flat .COM.

    .code16
    .text
    .globl _start
_start:
    # Give back the memory beyond the stack at the end of this image.
    mov $stack_top, %sp
    mov $((stack_top - _start + 0x100 + 15) / 16), %bx
    mov $0x4A00, %ax
    int $0x21

    # N, then the program's path and the rest of the command tail.
    mov $0x81, %si
    call skip_blanks
    xorb %bl, %bl
1:  movb (%si), %al
    subb $'0', %al
    cmpb $9, %al
    ja 2f
    movb %bl, %cl
    shlb $2, %bl
    addb %cl, %bl
    shlb $1, %bl
    addb %al, %bl
    inc %si
    jmp 1b
2:  movb %bl, spare
    call skip_blanks
    mov $program, %di
3:  movb (%si), %al
    cmpb $' ', %al
    jbe 4f
    movb %al, (%di)
    inc %si
    inc %di
    jmp 3b
4:  movb $0, (%di)
    # The tail after the path: a length byte, the text, a CR.
    mov $tail + 1, %di
    xorb %cl, %cl
5:  movb (%si), %al
    cmpb $0x0D, %al
    je 6f
    movb %al, (%di)
    inc %si
    inc %di
    incb %cl
    jmp 5b
6:  movb $0x0D, (%di)
    movb %cl, tail

    # A handle table of 40 entries (INT 21h 67h, DOS 3.3 and later), then
    # every handle DOS still gives, on NUL, in a list.
    mov $0x6700, %ax
    mov $40, %bx
    int $0x21
    mov $opened, %di
7:  mov $0x3D00, %ax
    mov $nul_name, %dx
    int $0x21
    jc 8f
    mov %ax, (%di)
    add $2, %di
    cmp $opened_end, %di
    jb 7b
    # Those past the 20 that a child's table copies are closed, one of them
    # being what EXEC takes to open the program; then N of the 20.
8:  cmp $opened, %di
    jbe 12f
    cmpw $20, -2(%di)
    jb 12f
    sub $2, %di
    mov (%di), %bx
    mov $0x3E00, %ax
    int $0x21
    jmp 8b
12: movb spare, %cl
9:  testb %cl, %cl
    jz 10f
    cmp $opened, %di
    jbe 10f
    sub $2, %di
    mov (%di), %bx
    mov $0x3E00, %ax
    int $0x21
    decb %cl
    jmp 9b

10: # Run the program; DOS 2 loses SS:SP there.
    mov %cs, tail_segment
    mov %cs, fcb1_segment
    mov %cs, fcb2_segment
    mov %sp, saved_sp
    mov $parameters, %bx
    mov $program, %dx
    mov $0x4B00, %ax
    int $0x21
    cli
    mov %cs, %ax
    mov %ax, %ss
    mov %cs:saved_sp, %sp
    sti
    mov %ax, %ds
    mov %ax, %es
    movb $255, %al
    jc 11f
    movb $0x4D, %ah
    int $0x21
11: movb $0x4C, %ah
    int $0x21

skip_blanks:
    cmpb $' ', (%si)
    jne 1f
    inc %si
    jmp skip_blanks
1:  ret

nul_name:
    .asciz "NUL"
spare:
    .byte 0
saved_sp:
    .word 0
# The EXEC parameter block: the environment (0: the parent's), the command
# tail and two FCBs (the PSP's own, empty).
parameters:
    .word 0
    .word tail
tail_segment:
    .word 0
    .word 0x5C
fcb1_segment:
    .word 0
    .word 0x6C
fcb2_segment:
    .word 0
tail:
    .space 128
program:
    .space 128
opened:
    .space 2 * 255
opened_end:
    .space 512
stack_top:
