# MKDIR66.COM: a resident test helper that gives DOSBox MS-DOS's limit on
# make-directory. MS-DOS (4.0, src/DOS/PATH.ASM, $MKDIR and Check_PathLen)
# turns the name into its full path, drive and root included ("C:\OUT\A"),
# and refuses it with error 5, access denied, when that path with its zero
# byte is longer than DIRSTRLEN, 67 bytes (src/INC/CURDIR.INC): a full path
# over 66 characters. Error 5 is also what an existing name gets. DOSBox
# takes up to 79 characters; FreeDOS answers 3.
#
# Loaded once, it hooks INT 21h; on AH=39h it measures the full path (the
# drive's current directory from AH=47h before a relative name) and fails
# the call with 5 when it is over 66 characters, else passes it on. The
# names the tests use hold no "." or ".." components, which MS-DOS would
# fold first.
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        jmp install

old_int21:
        .word 0, 0
directory:
        .space 68

int21:
        cmp $0x39, %ah
        je 1f
        ljmp *%cs:old_int21
1:      push %ax
        push %bx
        push %cx
        push %dx
        push %si
        push %ds
        mov %dx, %si
        xor %cx, %cx            # the length so far
        # The drive: named, or the current one (DL = 1 for A:).
        cmpb $':', 1(%si)
        jne 2f
        movb (%si), %dl
        orb $0x20, %dl
        subb $'a' - 1, %dl
        add $2, %si
        jmp 3f
2:      mov $0x1900, %ax
        pushf
        lcall *%cs:old_int21
        mov %al, %dl
        inc %dl
3:      mov $2, %cx             # "C:"
        cmpb $'\\', (%si)
        je 5f
        cmpb $'/', (%si)
        je 5f
        # A relative name: "\", the current directory and "\" before it.
        push %si
        push %ds
        push %cs
        pop %ds
        mov $directory, %si
        mov $0x4700, %ax
        pushf
        lcall *%cs:old_int21
        inc %cx                 # the root's "\"
4:      lodsb
        test %al, %al
        jz 45f
        inc %cx
        jmp 4b
45:     cmpb $0, directory
        je 46f
        inc %cx                 # the "\" between it and the name
46:     pop %ds
        pop %si
5:      lodsb
        test %al, %al
        jz 6f
        inc %cx
        jmp 5b
6:      cmp $66, %cx
        pop %ds
        pop %si
        pop %dx
        pop %cx
        pop %bx
        pop %ax
        ja 7f
        ljmp *%cs:old_int21
7:      mov $5, %ax
        sti
        stc
        lret $2                 # the caller's flags dropped, carry set

install:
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
