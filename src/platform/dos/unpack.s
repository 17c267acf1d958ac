# The first code of the DOS program: the processor check, then the mover and
# the unpacker of the packed image (the format is described in
# tools/volpar-shrink/shrink.h). Assembled at 0x100 of the PSP's segment;
# the packing tool puts the MZ header's first 16 bytes in front, appends the
# packed image and drops the layout table at the end, which tells it where
# the image goes, what the mover moves and where to write its count.
#
# DOS enters with CS = DS = ES = SS = the PSP's segment (the MZ header's
# 0xFFF0 segments) and SP near the top of the segment. All of this is 8086
# code; the check keeps an older processor out of the image, which needs a
# 386.
#
# Test builds: --defsym FORCE_OLD=1 takes the older processor's path on any
# processor; --defsym DUMP=1 writes the unpacked image to IMAGE.BIN instead
# of running it.
    .code16
    .text
    .set DELTA, 0x8000            # the moved part runs this far up
    .set IMAGE, 0x100             # the image is linked here and starts here
    .set MOVE_UNIT, 4             # bytes the mover moves at a time

# The load module starts 16 bytes into the file, inside the MZ header (of
# one paragraph): its first twelve bytes are the header's last fields,
# loaded at 0x100 like the rest and overwritten by the image later.
header_tail:
    .word 0xFFF0                  # SP
    .word 0                       # checksum
    .word _start                  # IP
    .word 0xFFF0                  # CS, relative to the load segment
    .word 0x1C                    # relocation table offset (there are none)
    .word 0                       # overlay number

    .globl _start
_start:
    # FLAGS bits 12 to 15 tell the processors apart: the 8086 and 186 always
    # read them as ones, the 286 in real mode as zeros; the 386 keeps IOPL
    # and NT (bits 12 to 14) as set and bit 15 clear.
    pushf
    mov $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    popf
.ifdef FORCE_OLD
    jmp old_processor
.else
    test $0xF0, %ah
    jz old_processor              # 286
    js old_processor              # 8086, 186
.endif
    # Up with the unpacker and the packed data, out of the image's way.
    cld
    mov $moved, %si
    mov $moved + DELTA, %di
    mov $0, %cx                   # the MOVE_UNITs from moved to the end
    .set move_count, . - 2        # of the packed data: written by the tool
    rep movsl
    jmp moved + DELTA

old_processor:
    mov $old_processor_text, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4CFF, %ax
    int $0x21
old_processor_text:
    .ascii "\r\nvolpar: error - needs a 386 or later processor\r\n$"

# From here on the code runs DELTA bytes above where it was linked; it
# reaches its data by absolute addresses plus DELTA.
#
# Registers: SI the packed stream, DI the image, DX the bits left of the
# last word read, from the top, followed by a marker bit (when only the
# marker is left, the next bit reads a word), CX a number, BP the last
# offset.
moved:
    mov $packed + DELTA, %si
    mov $IMAGE, %di
    cwd                           # DX = 0 (AX holds the flags read above,
                                  # bit 15 clear): the first bit reads a
                                  # word with no marker behind it, so that
                                  # word brings its own, in its lowest bit
literals:
    call get_number
    rep movsb
    call get_bit
    jc new_offset
    call get_number               # a match at the last offset
copy_match:
    push %si
    mov %di, %si
    sub %bp, %si
    rep movsb
    pop %si
    call get_bit
    jnc literals
new_offset:
    call get_number
    dec %cx
    mov %cl, %ah
    lodsb
    test %ax, %ax                 # offset 0 ends the stream
    jz unfilter
    xchg %ax, %bp
    call get_number
    inc %cx
    jmp copy_match

# CX = the next number: 1, then pairs of bits (go on, the next digit) until
# a stop. The bits are taken in line, as get_bit does, which saves a call
# and a return on each: most of the stream's bits are numbers' bits.
get_number:
    mov $1, %cx
1:  add %dx, %dx
    jnz 3f
    call next_word
3:  jc 2f
    add %dx, %dx
    jnz 4f
    call next_word
4:  adc %cx, %cx
    jmp 1b

# CF = the next bit.
get_bit:
    add %dx, %dx
    jnz 2f
next_word:                        # CF set: the marker went out
    xchg %ax, %dx
    lodsw
    xchg %ax, %dx
    adc %dx, %dx                  # the word's top bit out, a new marker in
2:  ret

# Each call (66 E8 rel32) holds the absolute target: make it relative again,
# the calls found as the filter found them (an E8 from the second byte on
# after a 66, the scan going on after its operand; the tool refuses an
# operand cut by the end).
unfilter:
.ifdef DUMP
    mov %di, %bp                  # the image's end
.endif
    xchg %ax, %di
    mov $IMAGE + 1, %di
    xchg %ax, %cx
    sub %di, %cx
    mov $0xE8, %al
1:  repne scasb
    jne 2f
    cmpb $0x66, -2(%di)
    jne 1b
    scasw                         # DI: the address after the call
    scasw
    sub %di, -4(%di)
    sbbw $0, -2(%di)
    sub $4, %cx
    jnz 1b
2:
.ifdef DUMP
    mov $0x3C00, %ax
    xor %cx, %cx
    mov $dump_name + DELTA, %dx
    int $0x21
    xchg %ax, %bx
    lea -IMAGE(%bp), %cx
    mov $IMAGE, %dx
    mov $0x40, %ah
    int $0x21
    mov $0x4C00, %ax
    int $0x21
dump_name:
    .asciz "IMAGE.BIN"
.else
    jmp IMAGE - DELTA
.endif
packed:

# The layout table, read, checked against the code and dropped by the
# packing tool: its words in this order, the last one its size in bytes.
layout:
    .word IMAGE                   # where the image is linked and unpacked
    .word moved                   # the start of the part the mover moves
    .word DELTA                   # how far up it moves it
    .word move_count              # the immediate word of the mover's count
    .word MOVE_UNIT               # the bytes of one count
    .word . + 2 - layout
