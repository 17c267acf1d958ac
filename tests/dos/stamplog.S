# STAMPLOG.COM: a resident test helper that records what a program asks of
# DOS when it sets a file's date and time (INT 21h AX=5701h), since DOSBox
# accepts that call and drops it. Assembled with LOG_CLOSE defined it is
# CLOSELOG.COM, which records the program's own closes (AH=3Eh) instead:
# DOS closes a program's files at its exit without this call, so the log
# tells the files the program closed itself from those it left open.
#
#   STAMPLOG           installs the hook and stays resident
#   STAMPLOG FILE      (with the hook installed) writes the log to FILE
#
# Each AX=5701h (or AH=3Eh) call is logged as three words, BX (handle), CX
# (time) and DX (date), and then passed on to DOS unchanged. The log file holds a word
# with the number of calls, then the logged triples in call order (at most
# LOG_ENTRIES of them; the count goes on past that). The hook only stores
# words in its own memory: writing the file from inside the hook would call
# DOS while DOS is busy with the hooked call, so a second run of the helper
# asks the resident copy where its log is (a private function number) and
# writes it from outside. Assembled with `as --32`, linked at 0x100 as a
# flat .COM.

    .set LOG_ENTRIES, 256
    .set QUERY, 0xFB5A          # the private function: AX in
    .set ANSWER, 0x5354         # AX out from the resident copy, ES its segment

    .code16
    .text
    .globl _start
_start:
    jmp main

# ---- resident part ---------------------------------------------------------
previous_handler:
    .word 0, 0                  # offset, segment of the INT 21h chain
next_entry:
    .word log
calls:
    .word 0
log:
    .space LOG_ENTRIES * 6
log_end:

hook:
.ifdef LOG_CLOSE
    cmp $0x3E, %ah
.else
    cmp $0x5701, %ax
.endif
    je 1f
    cmp $QUERY, %ax
    je 3f
    ljmp *%cs:previous_handler
1:  incw %cs:calls
    push %di
    mov %cs:next_entry, %di
    cmp $log_end, %di
    jae 2f
    mov %bx, %cs:(%di)
    mov %cx, %cs:2(%di)
    mov %dx, %cs:4(%di)
    addw $6, %cs:next_entry
2:  pop %di
    ljmp *%cs:previous_handler
3:  push %cs
    pop %es
    mov $ANSWER, %ax
    iret
resident_end:

# ---- transient part --------------------------------------------------------
main:
    mov $QUERY, %ax
    int $0x21
    cmp $ANSWER, %ax
    je dump

    # Install: chain to the current handler, hook, keep the PSP and the
    # resident part.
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

dump:
    # The file name: the command tail's first word.
    mov $0x81, %si
1:  cmpb $' ', (%si)
    jne 2f
    inc %si
    jmp 1b
2:  mov %si, %dx
3:  lodsb
    cmp $' ', %al
    ja 3b
    dec %si
    movb $0, (%si)
    cmp %si, %dx
    je fail                     # no name given
    xor %cx, %cx
    mov $0x3C00, %ax
    int $0x21
    jc fail
    mov %ax, %bx
    # Write the resident copy's count and entries, then start its log anew.
    push %es
    pop %ds
    mov $calls, %dx
    mov next_entry, %cx
    sub %dx, %cx
    mov $0x4000, %ax
    int $0x21
    jc fail
    cmp %ax, %cx
    jne fail
    movw $log, next_entry
    movw $0, calls
    mov $0x3E00, %ax
    int $0x21
    jc fail
    mov $0x4C00, %ax
    int $0x21
fail:
    mov $0x4C01, %ax
    int $0x21
