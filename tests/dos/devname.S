# DEVNAME.COM: a resident test helper that makes DOSBox treat names of
# installed devices as MS-DOS does.
#
# - A driver's device: HIMEM.SYS installs XMSXXXX0, which DOSBox's built-in
#   XMS does not. Here an open or a create (AH=3Dh, 3Ch, 5Bh) of a name whose
#   base (before any extension, in any directory, in either case) is
#   XMSXXXX0 opens the NUL device instead, a driver that takes every byte.
# - A create on a device's name opens the device: MS-DOS (4.0,
#   src/DOS/MKNODE.ASM, "AH ignored on dirs and devices") and FreeDOS
#   (kernel/dosfns.c, DosCreat) hand out a handle on the device for AH=3Ch
#   and 5Bh alike, where DOSBox answers 5Bh with 80, "file exists". Here a
#   create whose name DOS opens as a device (IOCTL AX=4400h, bit 7), such
#   as DOSBox's own EMMXXXX0 with EMS on, gets a read/write handle on that
#   device.
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM image.

        .code16
        .text
        .globl _start
_start:
        jmp install

old_int21:
        .word 0, 0
nul_name:
        .asciz "NUL"
driver_name:
        .ascii "XMSXXXX0"

int21:
        cmp $0x3D, %ah
        je open_call
        cmp $0x3C, %ah
        je create_call
        cmp $0x5B, %ah
        je create_call
chain:
        ljmp *%cs:old_int21

open_call:
        call is_driver_name
        jnc chain
open_nul:
        push %ds
        push %dx
        push %cs
        pop %ds
        mov $nul_name, %dx
        pushf
        lcall *%cs:old_int21
        pop %dx
        pop %ds
        sti
        lret $2                 # with the flags of the open

create_call:
        call is_driver_name
        jnc 1f
        mov $0x3D02, %ax
        jmp open_nul
1:      push %ax
        push %bx
        mov $0x3D00, %ax
        pushf
        lcall *%cs:old_int21
        jc 3f                   # no such name: the create goes on
        mov %ax, %bx
        push %dx
        mov $0x4400, %ax
        pushf
        lcall *%cs:old_int21
        mov %dl, %al
        pop %dx
        push %ax
        mov $0x3E00, %ax
        pushf
        lcall *%cs:old_int21
        pop %ax
        test $0x80, %al
        jz 3f
        pop %bx
        pop %ax
        mov $0x3D02, %ax        # the device itself, for writing
        pushf
        lcall *%cs:old_int21
        sti
        lret $2
3:      pop %bx
        pop %ax
        jmp chain

# Carry set when the name at DS:DX has the base XMSXXXX0.
is_driver_name:
        push %ax
        push %cx
        push %si
        push %di
        mov %dx, %si
        mov %dx, %di            # where the last component starts
1:      lodsb
        test %al, %al
        jz 3f
        cmp $'\\', %al
        je 2f
        cmp $'/', %al
        je 2f
        cmp $':', %al
        jne 1b
2:      mov %si, %di
        jmp 1b
3:      mov %di, %si
        mov $driver_name, %di
        mov $8, %cx
4:      lodsb
        cmp $'a', %al
        jb 5f
        cmp $'z', %al
        ja 5f
        sub $0x20, %al
5:      cmp %cs:(%di), %al
        jne 7f
        inc %di
        loop 4b
        lodsb
        test %al, %al
        jz 6f
        cmp $'.', %al
        jne 7f
6:      stc
        jmp 8f
7:      clc
8:      pop %di
        pop %si
        pop %cx
        pop %ax
        ret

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
