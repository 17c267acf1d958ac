# The first code of the DOS program: the processor check, then the mover and
# the unpacker of the packed image (the format is described in
# tools/volpar-shrink/shrink.h). Assembled at 0x100 of the PSP's segment;
# the packing tool puts the MZ header's first 16 bytes in front, appends the
# packed image and drops the three words at the end, which tell it what the
# mover moves.
#
# DOS enters with CS = DS = ES = SS = the PSP's segment (the MZ header's
# 0xFFF0 segments) and SP near the top of the segment. The processor check
# and the refusal are 8086 code; past them, the mover and the unpacker use
# the 386's 32-bit registers.
#
# Test builds: --defsym FORCE_OLD=1 takes the older processor's path on any
# processor; --defsym DUMP=1 writes the unpacked image to IMAGE.BIN instead
# of running it.
    .code16
    .text
    .set DELTA, 0x8000            # the moved part runs this far up
    .set MOVED_BYTES, 0x3000      # covers the unpacker and the packed data
    .set IMAGE, 0x100             # the image is linked here and starts here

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
    mov $MOVED_BYTES / 2, %cx
    rep movsw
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
# reaches its data by absolute addresses plus DELTA. The probabilities live
# right above the moved part (where the mover left DI), below the stack:
# PROBS + 4 x context (the contexts of tools/volpar-shrink/shrink.cpp), each
# a 16-bit chance of a 0 in the low word of a double word whose high word
# stays 0.
#
# Registers: SI the packed stream, DI the image, EBP the coder's range, EDX
# its code (the stream's next bits less the window's low end), BX a
# probability, CX a number.
    .set PROBS, moved + DELTA + MOVED_BYTES
    .set RUN, PROBS
    .set REPEAT_LENGTH, PROBS + 4 * 32
    .set OFFSET_HIGH, PROBS + 4 * 64
    .set NEW_LENGTH, PROBS + 4 * 96
    .set FLAG_AFTER_LITERALS, PROBS + 4 * 128
    .set FLAG_AFTER_MATCH, PROBS + 4 * 129
    .set LITERAL_TREE, PROBS + 4 * 130
    .set OFFSET_LOW_TREE, PROBS + 4 * 386
    .set CONTEXTS, 642
moved:
    mov $packed + DELTA, %si
    mov $CONTEXTS, %cx
    xor %eax, %eax
    mov $0x80, %ah                # one half
    rep stosl
    mov $IMAGE, %di
    xor %dl, %dl                  # the code's bits that stay after three
    xor %ebp, %ebp                # shifts; a range of 1: the first bit
    inc %bp                       # reads three bytes into the code
literals:
    mov $RUN, %bx
    call get_number
1:  mov $LITERAL_TREE, %bx
    call get_byte
    stosb
    loop 1b
    mov $FLAG_AFTER_LITERALS, %bx
    call get_bit
    jc new_offset
    mov $REPEAT_LENGTH, %bx
    call get_number               # a match at the last offset
copy_match:
    push %si
    mov %di, %si
    sub last_offset + DELTA, %si
    rep movsb
    pop %si
    mov $FLAG_AFTER_MATCH, %bx
    call get_bit
    jnc literals
new_offset:
    mov $OFFSET_HIGH, %bx
    call get_number
    dec %cx
    mov $OFFSET_LOW_TREE, %bx
    call get_byte
    mov %cl, %ch
    mov %al, %cl
    jcxz unfilter                 # offset 0 ends the stream
    mov %cx, last_offset + DELTA
    mov $NEW_LENGTH, %bx
    call get_number
    inc %cx
    jmp copy_match

# CX = the next number of the kind at BX: 1, then pairs of bits (go on, the
# next digit), each pair with its own probabilities, until a stop.
get_number:
    mov $1, %cx
1:  call get_bit
    jc 2f
    add $4, %bx
    call get_bit
    adc %cx, %cx
    add $4, %bx
    jmp 1b

# AL = the next byte from the tree at BX: eight bits from the top, each
# with the probability of the node the bits so far lead to.
get_byte:
    push %cx
    mov $1, %cx
1:  push %bx
    mov %cx, %ax
    shl $2, %ax
    add %ax, %bx
    call get_bit
    pop %bx
    adc %cx, %cx
    test %ch, %ch
    jz 1b
    xchg %ax, %cx
    pop %cx
2:  ret

# CF = the next bit, with the probability at BX, which then moves 1/32 of
# the way towards it. The window first widens to at least 2^24.
get_bit:
    cmp $0x1000000, %ebp
    jae 1f
    shl $8, %ebp
    shl $8, %edx
    lodsb
    mov %al, %dl
    jmp get_bit
1:  mov %ebp, %eax
    shr $16, %eax
    imul (%bx), %eax              # the bound of a 0
    cmp %eax, %edx
    jae 1f
    mov %eax, %ebp                # a 0 (CF clear after the add)
    xor %ax, %ax
    sub (%bx), %ax
    shr $5, %ax
    add %ax, (%bx)
    ret
1:  sub %eax, %edx                # a 1
    sub %eax, %ebp
    mov (%bx), %ax
    shr $5, %ax
    sub %ax, (%bx)
    stc
    ret

last_offset:
    .word 0

# Each 66 E8 (call rel32) holds the absolute target: make it relative again
# (the scan goes on after the six bytes, as when the filter was applied).
unfilter:
    mov $IMAGE, %si
1:  lodsw                         # the byte and the next one (the tool
    dec %si                       # refuses an image ending in 66)
    cmp $0xE866, %ax
    jne 2f
    add $5, %si                   # the address after the call
    sub %si, -4(%si)
    sbbw $0, -2(%si)
2:  cmp %di, %si
    jb 1b
.ifdef DUMP
    mov %di, %bp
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
    .word moved, MOVED_BYTES, DELTA
