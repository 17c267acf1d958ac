# CARRY.COM: a resident test helper that hands back the carry flag set from
# the DOS calls that report no error: get the current drive (AH=19h) and
# read a key without echo (AH=08h). MS-DOS returns from these with the
# caller's flags as they were (its dispatcher restores the caller's frame;
# $GET_DEFAULT_DRIVE in MS-DOS 4.0's GETSET.ASM only loads AL), so a
# program that reads the carry flag after them sees whatever it held
# before the call; DOSBox leaves it as well. This helper sets the carry on
# every other such call and clears it on the others, so that a program
# that takes it for an error shows it, whatever its code left in the flag.
#
#   CARRY              installs the hook and stays resident
#
# Assembled with `as --32`, linked at 0x100 as a flat .COM.

    .code16
    .text
    .globl _start
_start:
    jmp main

# ---- resident part ---------------------------------------------------------
previous_handler:
    .word 0, 0                  # offset, segment of the INT 21h chain
calls:
    .byte 0                     # bit 0: set the carry on this call

hook:
    cmp $0x19, %ah
    je 1f
    cmp $0x08, %ah
    je 1f
    ljmp *%cs:previous_handler
1:  pushf
    lcall *%cs:previous_handler
    incb %cs:calls
    push %ax
    mov %cs:calls, %al
    shr %al                     # CF: bit 0 of the count
    pop %ax
    lret $2                     # back with the flags as they are now
resident_end:

# ---- installation ------------------------------------------------------------
main:
    mov $0x3521, %ax
    int $0x21
    mov %bx, previous_handler
    mov %es, previous_handler + 2
    mov $0x2521, %ax
    mov $hook, %dx
    int $0x21
    mov $0x3100, %ax
    mov $(resident_end - _start + 0x100 + 15) / 16, %dx
    int $0x21
