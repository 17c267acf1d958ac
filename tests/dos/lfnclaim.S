# LFNCLAIM.COM: a resident test helper that makes DOSBox answer the
# long-name probe, INT 21h AX=71A0h (get volume information), as a DOS whose
# drive has long names: carry clear, BX = 4002h (long-name functions,
# case preserved), CX = 255, DX = 260, as Ralf Brown's interrupt list
# gives for Windows 95's FAT. Every other call goes on to DOSBox 0.74,
# which answers each 71xxh with carry set and AX = 7100h, the answer the
# list documents for a long-name function that is not supported. So it
# models a long-name layer that claims the drive but serves none of its
# calls (a driver that stands aside for that drive, a DOS without the
# functions underneath): the program must fall back to the 8.3 calls.
# Assembled with `as --32`, linked at 0x100 as a flat .COM; it stays
# resident.

    .code16
    .text
    .globl _start
_start:
    jmp main

previous_handler:
    .word 0, 0                  # offset, segment of the INT 21h chain

hook:
    cmp $0x71A0, %ax
    je 1f
    ljmp *%cs:previous_handler
1:  mov $0x4002, %bx
    mov $255, %cx
    mov $260, %dx
    push %bp
    mov %sp, %bp
    andw $0xFFFE, 6(%bp)        # the caller's carry flag, cleared
    pop %bp
    iret
resident_end:

main:
    mov $0x3521, %ax
    int $0x21
    mov %bx, previous_handler
    mov %es, previous_handler+2
    mov $hook, %dx
    mov $0x2521, %ax
    int $0x21
    mov $resident_end+15, %dx
    shr $4, %dx
    mov $0x3100, %ax
    int $0x21
