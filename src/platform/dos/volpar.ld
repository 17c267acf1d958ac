/* The DOS image: an MZ header written by this script, then code and data
   linked at offset 0x100 of the PSP's segment. The header sets CS and SS to
   0xFFF0 relative to the load segment, that is to the PSP itself, so one
   64 KB segment holds PSP, image, bss and stack (tiny model), with room
   between the bss and the stack. The decoder's window lies outside the
   segment, at offset 0 of a block that the program asks of DOS at start:
   its name is that offset. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;
SEGMENT_END = 0xFFF0;
window = 0;

SECTIONS
{
  .mzheader 0 : AT(0)
  {
    SHORT(0x5A4D)                          /* "MZ" */
    SHORT(__file_size % 512)               /* bytes in the last page, 0 = full */
    SHORT((__file_size + 511) / 512)       /* pages, the last one counted */
    SHORT(0)                               /* relocations */
    SHORT(2)                               /* header size in paragraphs */
    SHORT(__extra_paragraphs)              /* minimum allocation */
    SHORT(__extra_paragraphs)              /* maximum allocation: the same */
    SHORT(0xFFF0)                          /* SS, relative to the load segment */
    SHORT(__stack_top)                     /* SP */
    SHORT(0)                               /* checksum */
    SHORT(_start)                          /* IP */
    SHORT(0xFFF0)                          /* CS, relative to the load segment */
    SHORT(0x1C)                            /* relocation table offset */
    SHORT(0)                               /* overlay number */
    LONG(0)                                /* pads the header to 32 bytes */
  }

  .image 0x100 : AT(0x20)
  {
    *(.text.start)
    INCLUDE function_order.ld
    *(.text .text.*)
    INCLUDE data_order.ld
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(2);
  }
  __image_end = .;
  __file_size = 0x20 + (__image_end - 0x100);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(2);
    __bss_end = .;
  }

  __stack_top = SEGMENT_END;
  __stack_bottom = __stack_top - STACK_SIZE;
  /* While a command runs (run_command) the segment keeps no more than the
     image, the bss and this stack above it. */
  COMMAND_STACK_SIZE = 1024;
  __command_stack_top = ((__bss_end + 15) & ~15) + COMMAND_STACK_SIZE;
  __command_paragraphs = __command_stack_top / 16;
  /* Memory beyond the load module, in paragraphs: up to the end of the
     64 KB segment, counted from the PSP. */
  __extra_paragraphs = (0x10000 - 0x100 - ((__image_end - 0x100 + 15) & ~15)) / 16;

  /DISCARD/ :
  {
    *(.fini_array .fini_array.* .dtors .dtors.*)
    *(.eh_frame .eh_frame_hdr .gcc_except_table)
    *(.comment .note .note.*)
  }

  .got : { *(.got .got.plt) }
  .plt : { *(.plt .plt.*) }
  .rel : { *(.rel.*) }
}

ASSERT(SIZEOF(.got) == 0 && SIZEOF(.plt) == 0, "the DOS image must not have a GOT or PLT")
ASSERT(__init_array_end == __init_array_start, "the start-up runs no static constructors")
ASSERT(SIZEOF(.rel) == 0, "the DOS image must not need relocations")
ASSERT(__stack_bottom >= __bss_end, "image + bss + stack do not fit the 64 KB segment")
ASSERT(__command_stack_top <= __stack_bottom, "the command's stack must lie below the program's")
