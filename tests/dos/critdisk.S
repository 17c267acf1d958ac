# CRITDISK.COM: a resident test helper that makes one drive fail as a
# write-protected or a bad disk fails under MS-DOS, which DOSBox never does
# (DOSBox raises no INT 24h for a program's disk calls).
#
#   CRITDISK D W SKIP COUNT   writes to drive D: are refused as on a
#                             write-protected disk (error code 0)
#   CRITDISK D R SKIP COUNT   reads from files on D: meet a data error (4)
#
# SKIP calls of that kind pass first; then the next COUNT attempts fail (0:
# every one), after which the drive works again, as a disk put right or
# swapped for a good one does for Retry. The writes are make-directory
# (39h), the creates (3Ch, 5Ah, 5Bh) with a path on the drive, and writes
# (40h) to a file opened on it; the reads are reads (3Fh) from such a file.
# The helper follows the handles that the creates and opens (3Dh) on the
# drive hand out, until they are closed (3Eh).
#
# A failing call goes through DOS's critical-error path as MS-DOS 4.0's
# HARDERR and FATAL do (CTRLC.ASM): INT 24h is issued on the caller's
# stack, which holds the caller's AX, BX, CX, DX, SI, DI, BP, DS and ES
# above the INT 24h frame, with AH the allowed answers and the kind of call
# (bit 0 write; bits 1-2 the area, 2 directory, 3 data; bit 3 Fail, bit 4
# Retry, bit 5 Ignore allowed; bit 7 clear, a disk), AL the drive (0 = A:),
# DI the error code and BP:SI the driver's device header. The answer in AL:
# 0 Ignore (the call goes on to DOS as if it had worked), 1 Retry (the call
# is tried again), 2 Abort (the program ends inside DOS, INT 21h 4C00h:
# exit code 0, none of its own clean-up), 3 Fail (the call returns with the
# carry set and error 5, access denied, as MS-DOS's reads and writes that
# fail so do: SET_ACC_ERR in DISK2.ASM and DISK3.ASM; the file's position
# stays where it was). FreeDOS's kernel (error.c, CriticalError in
# entry.asm) raises the same call with the same registers. Assembled with
# `as --32`, linked at 0x100 as a flat .COM.

    .code16
    .text
    .globl _start
_start:
    jmp install

# ---- resident part ---------------------------------------------------------
previous_handler:
    .word 0, 0                  # offset, segment of the INT 21h chain
drive:
    .byte 0                     # 0 = A:
mode:
    .byte 'W'                   # W writes, R reads
skip:
    .word 0                     # calls of the kind still to pass
left:
    .word 0                     # failures still to come
forever:
    .byte 0                     # 1: COUNT was 0
handles:
    .long 0                     # bit n: handle n is a file on the drive

# The driver's device header that BP:SI points at: next, attributes (a
# block device), strategy, interrupt, units.
device_header:
    .word 0xFFFF, 0xFFFF, 0x0000, 0, 0
    .byte 1
    .ascii "CRITDSK"

hook:
    cmpb $0x39, %ah
    je path_write
    cmpb $0x3C, %ah
    je path_create
    cmpb $0x5A, %ah
    je path_create
    cmpb $0x5B, %ah
    je path_create
    cmpb $0x3D, %ah
    je path_open
    cmpb $0x3E, %ah
    je close
    cmpb $0x3F, %ah
    je handle_read
    cmpb $0x40, %ah
    je handle_write
pass:
    ljmp *%cs:previous_handler

# The drive of the path at DS:DX into CL (CX saved by the caller).
path_drive:
    push %si
    mov %dx, %si
    cmpb $':', 1(%si)
    jne 1f
    movb (%si), %cl
    orb $0x20, %cl
    subb $'a', %cl
    pop %si
    ret
1:  push %ax
    movb $0x19, %ah
    pushf
    lcall *%cs:previous_handler
    movb %al, %cl
    pop %ax
    pop %si
    ret

# Whether the path is on the drive: ZF set when it is.
on_drive:
    push %cx
    call path_drive
    cmpb %cs:drive, %cl
    pop %cx
    ret

# Whether handle BX is a file on the drive: CF set when it is.
handle_on_drive:
    cmp $32, %bx
    jae 1f
    bt %bx, %cs:handles
    ret
1:  clc
    ret

path_write:
    call on_drive
    jne pass
    cmpb $'W', %cs:mode
    jne pass
    push %ax
    movb $0x19, %ah             # directory area, write; Fail and Retry
    jmp attempt

path_create:
    call on_drive
    jne pass
    cmpb $'W', %cs:mode
    jne open_and_follow
    push %ax
    movb $0x19, %ah
    call fail_or_pass
    pop %ax
    jc failed
    jmp open_and_follow

path_open:
    call on_drive
    jne pass
open_and_follow:
    # The call goes to DOS; the handle it hands out is followed.
    pushf
    lcall *%cs:previous_handler
    jc 1f
    cmp $32, %ax
    jae 1f
    bts %ax, %cs:handles
    clc
1:  sti
    lret $2                     # the flags of the call go back to the caller

close:
    cmp $32, %bx
    jae pass
    btr %bx, %cs:handles
    jmp pass

handle_read:
    cmpb $'R', %cs:mode
    jne pass
    call handle_on_drive
    jnc pass
    push %ax
    movb $0x3E, %ah             # data area, read; Fail, Retry and Ignore
    jmp attempt

handle_write:
    cmpb $'W', %cs:mode
    jne pass
    call handle_on_drive
    jnc pass
    push %ax
    movb $0x3F, %ah             # data area, write; Fail, Retry and Ignore

# A call of the failing kind, AX saved, AH its INT 24h flags: it fails
# (the carry set, error 5) or goes on to DOS.
attempt:
    call fail_or_pass
    pop %ax
    jc failed
    jmp pass
failed:
    mov $5, %ax
    stc
    sti
    lret $2

# With AH the INT 24h flags (AX of the call on the stack above the return
# address): CF set when the call is to fail, clear when it goes on to DOS.
fail_or_pass:
    movb %ah, %cs:call_flags
    cmpw $0, %cs:skip
    je 1f
    decw %cs:skip
    clc
    ret
1:  cmpb $0, %cs:forever
    jne 2f
    cmpw $0, %cs:left
    jne 3f
    clc
    ret
3:  decw %cs:left
2:  # The caller's registers as DOS has them on the stack, AX last (the
    # call's own AX, saved by the caller).
    push %es
    push %ds
    push %bp
    push %di
    push %si
    push %dx
    push %cx
    push %bx
    mov %sp, %bp
    pushw 18(%bp)
    movb %cs:call_flags, %ah
    movb %cs:drive, %al
    mov $0, %di                 # write-protected
    cmpb $'W', %cs:mode
    je 4f
    mov $4, %di                 # data error
4:  mov %cs, %bp
    mov $device_header, %si
    int $0x24
    add $2, %sp
    pop %bx
    pop %cx
    pop %dx
    pop %si
    pop %di
    pop %bp
    pop %ds
    pop %es
    cmpb $1, %al
    je 1b                       # Retry: the disk is tried again
    jb 5f                       # Ignore: on to DOS
    cmpb $3, %al
    je 6f                       # Fail
    # Abort: the program ends inside DOS, as MS-DOS's exit_inner does.
    mov $0x4C00, %ax
    pushf
    lcall *%cs:previous_handler
5:  clc
    ret
6:  stc
    ret

call_flags:
    .byte 0

# ---- installation ----------------------------------------------------------
# Reads a blank-separated word of the command tail at SI: skips blanks.
skip_blanks:
    cmpb $' ', (%si)
    jne 1f
    inc %si
    jmp skip_blanks
1:  ret

# A decimal number at SI into AX.
read_number:
    call skip_blanks
    xor %ax, %ax
1:  movb (%si), %cl
    subb $'0', %cl
    cmpb $9, %cl
    ja 2f
    mov $10, %dx
    mul %dx
    xorb %ch, %ch
    add %cx, %ax
    inc %si
    jmp 1b
2:  ret

install:
    mov $0x81, %si
    call skip_blanks
    movb (%si), %al
    orb $0x20, %al
    subb $'a', %al
    movb %al, drive
    inc %si
    call skip_blanks
    movb (%si), %al
    andb $0xDF, %al
    movb %al, mode
    inc %si
    call read_number
    mov %ax, skip
    call read_number
    mov %ax, left
    test %ax, %ax
    jnz 1f
    movb $1, forever
1:  movw $0x3521, %ax
    int $0x21
    mov %bx, previous_handler
    mov %es, previous_handler + 2
    mov $0x2521, %ax
    mov $hook, %dx
    int $0x21
    # Stay resident up to install, in paragraphs, PSP included.
    mov $((install - _start + 0x100 + 15) / 16), %dx
    mov $0x3100, %ax
    int $0x21
