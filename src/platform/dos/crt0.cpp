// Start-up of the DOS program and its small C library.
//
// The image is linked at offset 0x100 and its MZ header gives CS = SS =
// 0xFFF0 relative to the load segment, which puts both on the PSP: code,
// data, heap and stack share that one 64 KB segment (tiny model). DOS
// starts a program with DS and ES on its PSP too, so all four segment
// registers are already equal (the unpacker in front leaves them so). The
// start-up loads ESP with its upper half zero (one instruction: SS stays),
// clears the bss, calls dos_entry and exits with its result. There are no
// static constructors (the linker script checks), so none are run.
#include "../portab.h"

asm(R"(
    .section .text.start,"ax",@progbits
    .code16
    .globl _start
_start:
    movl $__stack_top, %esp
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    calll start_program
    mov $0x4c, %ah
    int $0x21

    # Ctrl-Break (INT 23h) arrives on our own stack, in the middle of any
    # DOS call; segment registers are set again before C++ code runs. The
    # handler never returns.
    .globl break_trampoline
break_trampoline:
    push %cs
    pop %ds
    push %cs
    pop %es
    movzwl %sp, %esp
    sti
    cld
    calll start_break_handler

    # DOS's critical-error call (INT 24h), on our own stack from inside a
    # DOS call: AH holds the answers allowed (bit 3 Fail, bit 5 Ignore), AL
    # the drive, DI's low byte the error code. It keeps the drive and the
    # code for the call's caller and answers Fail where DOS allows it, else
    # Ignore, else Abort (DOS then ends the program itself); only AL changes.
    .globl critical_error_trampoline
critical_error_trampoline:
    movb %al, %cs:critical_drive
    xchg %ax, %di
    movb %al, %cs:critical_code
    xchg %ax, %di
    movb $3, %al
    testb $0x08, %ah
    jnz 1f
    movb $0, %al
    testb $0x20, %ah
    jnz 1f
    movb $2, %al
1:  iret

    .section .bss
    .globl critical_drive, critical_code
critical_drive:
    .byte 0
critical_code:
    .byte 0
    .code16gcc
    .text
)");

extern "C" {

int dos_entry(void);
void run_break_handler(void);

// The assembly above calls these two by name: link-time optimisation sees
// no caller, so they are marked used (and the C++ functions they call may
// be inlined into them).
__attribute__((used)) int start_program(void) { return dos_entry(); }
__attribute__((used)) void start_break_handler(void) { run_break_handler(); }

// Whole double words first (DOSBox counts every repeat of a string
// instruction), then the 0..3 bytes left.
void* memcpy(void* dst, const void* src, size_t n) {
  void* d = dst;
  size_t words = n >> 2;
  asm volatile("rep movsl\n\tmov %3, %%ecx\n\trep movsb"
               : "+D"(d), "+S"(src), "+c"(words)
               : "r"(n & 3)
               : "memory");
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  if ((const uint8_t*)dst <= (const uint8_t*)src || (const uint8_t*)dst >= (const uint8_t*)src + n)
    return memcpy(dst, src, n);
  // Overlapping with the source below: copy downwards.
  void* d = (uint8_t*)dst + n - 1;
  const void* s = (const uint8_t*)src + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  void* d = dst;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
  return dst;
}

// ZF is set first, so that n = 0 compares equal. CF and ZF of the first
// differing pair give the sign: seta gives 1 for above, sbb makes below -1.
int memcmp(const void* a, const void* b, size_t n) {
  int result;
  asm volatile("xor %0, %0\n\trepe cmpsb\n\tseta %b0\n\tsbb $0, %0"
               : "=&a"(result), "+S"(a), "+D"(b), "+c"(n)
               :
               : "memory", "cc");
  return result;
}

// Pure virtual calls cannot happen (there are no virtual functions); the
// symbol only satisfies the compiler.
void __cxa_pure_virtual(void) {}
}
