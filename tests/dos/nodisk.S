# NODISK.COM: a resident test helper that makes a DOSBox drive behave as a
# floppy drive with no disk in it does under MS-DOS.
#
#   NODISK A     drive A: (mounted in DOSBox) has no disk; the person
#                answers Abort to DOS's critical-error prompt
#   NODISK A F   the same, the person answers Fail
#
# MS-DOS (4.0) makes a drive current without reading it
# ($SET_DEFAULT_DRIVE in src/DOS/GETSET.ASM only sets CURDRV); every call
# that must read the disk meets the missing medium, the current directory
# of the drive among them ($CURRENT_DIR in src/DOS/PATH.ASM validates the
# CDS, "some utilities using GetCurrentDir to do media check"). DOS then
# raises INT 24h (src/DOS/CRIT.ASM): AH with the allowed answers (Fail,
# Retry, Ignore), AL the drive, DI's low byte 2, "drive not ready". Its
# answer: Fail (3, and Ignore here) fails the call with 83; Retry (1) asks
# again; Abort (2) ends the program inside DOS, as INT 21h AX=4C00h would,
# without anything of the program's own running. COMMAND.COM's handler
# asks the person "Abort, Retry, Fail?": while INT 24h is still the vector
# found at install (COMMAND.COM's, or DOSBox's, which answers Fail unasked)
# the helper takes the person's answer from its command line; a vector the
# program set is called and its answer taken.
#
# The calls hooked are those the extractor makes on a path (AH=39h, 3Bh,
# 3Ch, 3Dh, 43h, 5Bh), for a name that starts with the drive's letter and a
# colon or any other name while the drive is the current one, and AH=47h
# for the drive (DL = its number + 1, or 0 while it is the current one).
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        jmp install

old_int21:
        .word 0, 0
install_int24:
        .word 0, 0
drive:
        .byte 0                 # 0 for A:
answer:
        .byte 2                 # the person's: 2 Abort, 3 Fail

int21:
        cmp $0x39, %ah
        je 1f
        cmp $0x3B, %ah
        je 1f
        cmp $0x3C, %ah
        je 1f
        cmp $0x3D, %ah
        je 1f
        cmp $0x43, %ah
        je 1f
        cmp $0x5B, %ah
        je 1f
        cmp $0x47, %ah
        jne chain
        call names_drive
        jc 2f
chain:
        ljmp *%cs:old_int21
1:      call on_drive
        jnc chain
        # The critical error, as DOS raises it.
2:      push %ax
        push %bx
        push %di
        push %es
        mov $0x3524, %ax
        pushf
        lcall *%cs:old_int21    # the INT 24h vector into ES:BX
        mov %es, %di
        cmp %cs:install_int24, %bx
        jne 3f
        cmp %cs:install_int24 + 2, %di
        jne 3f
        mov %cs:answer, %al     # the person's answer
        jmp 4f
3:      mov $0x38, %ah          # a disk read: Fail, Retry, Ignore allowed
        mov %cs:drive, %al
        mov $2, %di             # drive not ready
        int $0x24
4:      pop %es
        pop %di
        pop %bx
        cmp $1, %al
        je 6f                   # Retry: again
        cmp $2, %al
        je 7f
        pop %ax                 # Ignore or Fail: the call fails
        mov $83, %ax
        sti
        stc
        lret $2
6:      pop %ax
        jmp 2b
7:      mov $0x4C00, %ax        # Abort
        int $0x21

# Carry set when DL names the drive without a disk (0: the current one).
names_drive:
        push %ax
        mov %dl, %al
        dec %al
        jns 2f
        jmp 1f

# Carry set when the name at DS:DX lies on the drive without a disk.
on_drive:
        push %ax
        push %bx
        mov %dx, %bx
        cmpb $':', 1(%bx)
        mov (%bx), %al
        pop %bx
        jne 1f
        orb $0x20, %al
        sub $'a', %al
        jmp 2f
1:      mov $0x1900, %ax        # the current drive
        pushf
        lcall *%cs:old_int21
2:      cmp %cs:drive, %al
        pop %ax
        je 3f
        clc
        ret
3:      stc
        ret

install:
        mov 0x82, %al           # the drive letter after the blank
        orb $0x20, %al
        sub $'a', %al
        mov %al, drive
        cmpb $' ', 0x83
        jne 1f
        movb $3, answer         # "F": Fail
1:      movw $0x3524, %ax
        int $0x21
        movw %bx, install_int24
        movw %es, install_int24 + 2
        movw $0x3521, %ax
        int $0x21
        movw %bx, old_int21
        movw %es, old_int21 + 2
        movw $0x2521, %ax
        movw $int21, %dx
        int $0x21
        movw $((install - _start + 0x100 + 15) / 16), %dx
        movw $0x3100, %ax
        int $0x21
