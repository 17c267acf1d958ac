// Start-up of the DOS program and its small C library.
//
// The image is linked at offset 0x100 and its MZ header gives CS = SS =
// 0xFFF0 relative to the load segment, which puts both on the PSP: code,
// data, heap and stack share that one 64 KB segment (tiny model). The
// start-up sets DS = ES = SS = CS, loads ESP with its upper half zero, clears
// the bss, runs the constructors, calls dos_entry and exits with its result.
#include "../portab.h"

asm(R"(
    .section .text.start,"ax",@progbits
    .code16
    .globl _start
_start:
    cli
    mov %cs, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    movl $__stack_top, %esp
    sti
    cld
    mov $__bss_start, %di
    mov $__bss_end, %cx
    sub %di, %cx
    xor %al, %al
    rep stosb
    mov $__init_array_start, %si
1:  cmp $__init_array_end, %si
    jae 2f
    calll *(%si)
    add $4, %si
    jmp 1b
2:  calll dos_entry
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
    calll run_break_handler
    .code16gcc
    .text
)");

extern "C" {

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

int memcmp(const void* a, const void* b, size_t n) {
  const uint8_t* p = (const uint8_t*)a;
  const uint8_t* q = (const uint8_t*)b;
  for (size_t i = 0; i < n; i++)
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  return 0;
}

// Pure virtual calls cannot happen (there are no virtual functions); the
// symbol only satisfies the compiler.
void __cxa_pure_virtual(void) {}
}
