/* The DOS image: an MZ header written by this script, then code and data
   linked at offset 0x100 of the PSP's segment. The header sets CS and SS to
   0xFFF0 relative to the load segment, that is to the PSP itself, so one
   64 KB segment holds PSP, image, bss, heap and stack (tiny model). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 2048;
/* The decoder's worst case: a block's literal/length table (852 entries of
   4 bytes) and distance table (154) at once, each behind a 2-byte header,
   each possibly 6 bytes longer where the allocator leaves a remainder too
   small to split off (tests/e2e/test_dos_heap.py checks the figure). */
HEAP_MINIMUM = 4040;
SEGMENT_END = 0xFFF0;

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
    /* The functions in the order that packs smallest, found by a search
       that moved one function at a time and kept what made the packed
       image smaller (about 70 bytes against the compiler's order;
       bench/order_search.py searches again after code changes). A name
       that no longer exists matches nothing; new functions follow. */
    *(.text._ZN12_GLOBAL__N_18put_charEPNS_11format_sinkEc)
    *(.text._ZN12_GLOBAL__N_123copy_environment_stringEtPct)
    *(.text._ZN12_GLOBAL__N_116finish_componentEPcS0_)
    *(.text._ZN12_GLOBAL__N_115read_input_byteEi)
    *(.text._ZN12_GLOBAL__N_118device_informationEtt)
    *(.text._Z11read_answerPKcS0_S0_)
    *(.text._ZN12_GLOBAL__N_13dosEtttt)
    *(.text._Z13write_consoleiPKcj)
    *(.text._Z12read_archivePvj)
    *(.text._Z21refill_archive_bufferv)
    *(.text._Z12crc32_updatePKhj)
    *(.text._ZN12_GLOBAL__N_112write_handleEtPKvt)
    *(.text._Z12seek_archivej)
    *(.text._ZN12_GLOBAL__N_17is_leapEi)
    *(.text._Z11refill_bitst)
    *(.text._Z17update_window_crcv)
    *(.text._ZN12_GLOBAL__N_111close_entryEv)
    *(.text._ZN12_GLOBAL__N_113try_directoryEPc)
    *(.text._Z12consume_bitst.isra.0)
    *(.text._ZN12_GLOBAL__N_112call_on_pathEtPKc)
    *(.text._Z16convert_to_localxP10local_time)
    *(.text._Z13print_warningPKcz)
    *(.text.start_program)
    *(.text._ZN12_GLOBAL__N_110scan_octalEPKhj)
    *(.text._ZN12_GLOBAL__N_111fill_fieldsExP10local_timePNS_9day_placeE)
    *(.text._Z11print_errorPKcz)
    *(.text._Z9print_errPKcz)
    *(.text._Z13input_overrunv)
    *(.text._Z14refuse_payloadiPKcz)
    *(.text._Z17free_decode_tableP12decode_entry)
    *(.text._ZN12_GLOBAL__N_116report_directoryEi)
    *(.text._ZN12_GLOBAL__N_111pass_chunksEt)
    *(.text.unlikely._ZN12_GLOBAL__N_113show_progressEj)
    *(.text._ZN12_GLOBAL__N_110put_numberEPNS_11format_sinkEjjicj)
    *(.text._Z24make_missing_directoriesPKc.constprop.0)
    *(.text._Z9take_bitst)
    *(.text._Z14print_platformji)
    *(.text._Z12flush_windowv)
    *(.text.unlikely._ZN12_GLOBAL__N_114read_characterEhPKh)
    *(.text._Z15read_zip_headerv)
    *(.text._ZN12_GLOBAL__N_113error_kind_ofEt)
    *(.text._Z16read_gzip_headeri)
    *(.text._Z9print_outPKcz)
    *(.text._Z13consume_fieldPcjjj)
    *(.text.start_break_handler)
    *(.text._Z16abort_extractionv)
    *(.text._Z8print_toiPKcPc)
    *(.text._ZN12_GLOBAL__N_117decode_with_codesEtttts)
    *(.text._Z8make_dirPKc)
    *(.text._Z18build_decode_tablePKtttS0_S0_PP12decode_entryPt)
    *(.text .text.*)
    /* The texts and tables in the order that packs smallest, found the
       same way (about 12 bytes; bench/order_search.py --rodata). */
    *(.rodata._ZN12_GLOBAL__N_110put_numberEPNS_11format_sinkEjjicj.str1.1)
    *(.rodata._Z11print_errorPKcz.str1.1)
    *(.rodata._Z13print_warningPKcz.str1.1)
    *(.rodata._ZN12_GLOBAL__N_1L13fixed_run_endE)
    *(.rodata._ZN12_GLOBAL__N_113try_directoryEPc.str1.1)
    *(.rodata._Z24make_missing_directoriesPKc.constprop.0.str1.1)
    *(.rodata.start_program.str1.1)
    *(.rodata._Z13write_consoleiPKcj.str1.1)
    *(.rodata._ZN12_GLOBAL__N_116report_directoryEi.str1.1)
    *(.rodata._ZN12_GLOBAL__N_111pass_chunksEt.str1.1)
    *(.rodata._Z15read_zip_headerv.str1.1)
    *(.rodata._Z16abort_extractionv.str1.1)
    *(.rodata._Z14print_platformji.str1.1)
    *(.rodata._Z16read_gzip_headerv.str1.1)
    *(.rodata._Z18build_decode_tablePKtttS0_S0_PP12decode_entryPt.str1.1)
    *(.rodata._ZN12_GLOBAL__N_1L12device_namesE)
    *(.rodata.code_length_order)
    *(.rodata._ZN12_GLOBAL__N_1L16fixed_run_lengthE)
    *(.rodata._ZN12_GLOBAL__N_1L10month_daysE)
    *(.rodata._ZN12_GLOBAL__N_1L20descriptor_signatureE)
    *(.rodata._ZN12_GLOBAL__N_1L12repeat_extraE)
    *(.rodata._ZN12_GLOBAL__N_113show_progressEj.str1.1)
    *(.rodata._ZN12_GLOBAL__N_1L11repeat_baseE)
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

  __heap_start = __bss_end;
  __stack_top = SEGMENT_END;
  __heap_end = __stack_top - STACK_SIZE;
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
ASSERT(__heap_end - __heap_start >= HEAP_MINIMUM,
       "image + bss + heap + stack do not fit the 64 KB segment")
