# A resident test helper for DOSBox that gives "COMMAND /C" the exit code
# MS-DOS's COMMAND.COM gives it: the return code of the last program it
# ran (MS-DOS 4.0's COMMAND, TCMD2B.ASM: the single command's exit is
# "MOV AL,BYTE PTR RetCode", which each external program's end sets).
# DOSBox's own shell ends a "/C" run with exit code 0 whatever ran.
#
# Loaded once (RETCODE.COM), it hooks INT 21h. An EXEC (AX=4B00h) whose
# command tail starts with "/C" starts a shell for a single command: the
# code kept is 0 again, and the first call the new program makes tells its
# PSP (none when the EXEC fails). When that program ends (AH=4Ch), it ends with the code kept in AL;
# any other program's end keeps its code.
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        jmp install

old_int21:
        .word 0, 0
last_code:
        .byte 0
# The single-command shell's PSP; 0xFFFF while the next call tells it.
shell_psp:
        .word 0

# BX: the current program's PSP.
current_psp:
        push %ax
        movb $0x62, %ah
        pushf
        lcall *%cs:old_int21
        pop %ax
        ret

int21:
        cmpw $0xFFFF, %cs:shell_psp
        jne 1f
        push %bx
        call current_psp
        movw %bx, %cs:shell_psp
        pop %bx
1:      cmpw $0x4B00, %ax
        jne 2f
        push %ax
        push %si
        push %ds
        ldsw %es:2(%bx), %si     # the parameter block's command tail
        cld
3:      incw %si
        cmpb $' ', (%si)
        je 3b
        cmpw $0x432F, (%si)      # "/C"
        je 4f
        cmpw $0x632F, (%si)      # "/c"
        jne 5f
5:      pop %ds
        pop %si
        pop %ax
        jmp pass
4:      movb $0, %cs:last_code
        movw $0xFFFF, %cs:shell_psp
        pop %ds
        pop %si
        pop %ax
        pushf
        lcall *%cs:old_int21
        # An EXEC that failed started no program: nothing is a shell.
        pushf
        cmpw $0xFFFF, %cs:shell_psp
        jne 7f
        movw $0, %cs:shell_psp
7:      popf
        lret $2                  # with the flags DOS returned
2:      cmpb $0x4C, %ah
        jne pass
        push %bx
        call current_psp
        cmpw %cs:shell_psp, %bx
        pop %bx
        jne 6f
        movb %cs:last_code, %al
        jmp pass
6:      movb %al, %cs:last_code
pass:
        ljmp *%cs:old_int21

install:
        movw $0x3521, %ax       # the old vector into ES:BX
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
