# The first code of the DOS program: the processor check, then the mover and
# the unpacker of the packed image (the format is described in
# tools/volpar-shrink/shrink.h). Assembled at 0x100 of the PSP's segment;
# the packing tool appends the packed image and drops the three words at the
# end, which tell it what the mover moves.
#
# DOS enters with CS = DS = ES = SS = the PSP's segment (the MZ header's
# 0xFFF0 segments) and SP near the top of the segment. Everything up to the
# unpacked program's own start-up is 8086 code.
#
# Test builds: --defsym FORCE_OLD=1 takes the older processor's path on any
# processor; --defsym DUMP=1 writes the unpacked image to IMAGE.BIN instead
# of running it.
    .code16
    .text
    .set DELTA, 0x8000            # the moved part runs this far up
    .set MOVED_BYTES, 0x3000      # covers the unpacker and the packed data
    .set IMAGE, 0x100             # the image is linked here and starts here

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
# reaches its data by absolute addresses plus DELTA.
moved:
    mov $packed + DELTA, %si
    mov $IMAGE, %di
    mov $0x80, %al                # the bit byte: empty, its marker bit set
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
    mov %cl, %ch
    mov (%si), %cl
    inc %si
    jcxz unfilter                 # offset 0 ends the stream
    mov %cx, %bp
    call get_number
    inc %cx
    jmp copy_match

# CX = the next number: 1, then two bits (go on, next digit) until a stop bit.
get_number:
    mov $1, %cx
1:  call get_bit
    jc 2f
    call get_bit
    adc %cx, %cx
    jmp 1b

# CF = the next bit. AL holds what is left of the bit byte followed by a
# marker bit; when only the marker is left, the next byte is read.
get_bit:
    add %al, %al
    jnz 2f
    lodsb
    adc %al, %al
2:  ret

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
