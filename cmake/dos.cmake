# The DOS programs: tiny model, 386 instructions, no run-time library.
# Laid out for size: -Oz, instruction choices as for the 486 (they pack
# smallest; as fast in DOSBox), no frame pointer (a frame costs every
# function its set-up and teardown, and frees BP for a variable); loop
# invariants are not hoisted, since that holds more values across a loop
# than the few registers take (spills, larger frames); registers allocated
# over the whole function at once. The program is optimised at link time
# (-flto), which inlines the functions called once. The loop optimisers,
# forward propagation, jump threading, the dominator pass, code hoisting,
# shrink-wrapping and if-conversion are off too, and the register allocator
# hoists nothing: each copies or moves code, or keeps a value live longer,
# in more places than it saves (about 250 bytes together). The image ships
# compressed, so what counts is its packed size: without the second
# scheduling pass, like instruction sequences stay in the same order and
# compress better (146 bytes packed, none raw); the passes turned off after
# it save packed bytes too (without the peephole pass the image is 530 bytes
# larger but packs 18 smaller, and extracts as fast). The second group, from
# -fno-ssa-phiopt on, was chosen one flag at a time on the packed size (151
# bytes together): value-range propagation, redundancy elimination (full,
# partial, strength reduction, dead stores, load motion), conditional moves from phi
# nodes, the deferred pops of call arguments and the inlining of small
# functions each spread like code into more unlike copies than they save.
# Called functions pop no arguments of their own (no -mrtd): the calls'
# sequences pack better alike than the ret n saves.
set(VOLPAR_DOS_FLAGS
  -m16 -march=i386 -mtune=i486 -Oz -fomit-frame-pointer -fno-move-loop-invariants
  -fno-tree-loop-optimize -fno-tree-loop-im -fno-forward-propagate -fno-thread-jumps
  -fno-code-hoisting -fno-shrink-wrap -fno-tree-dominator-opts -fno-if-conversion
  -fno-ira-hoist-pressure
  -fno-schedule-insns2 -fno-caller-saves -fno-ipa-pure-const -fno-cse-follow-jumps -fno-tree-forwprop
  -fno-strict-aliasing -fno-tree-sink -fno-tree-tail-merge -fno-optimize-sibling-calls -fno-ipa-modref
  -fno-ipa-ra -fno-peephole2
  -fno-ssa-phiopt -fno-tree-vrp -fno-defer-pop -fno-inline-small-functions -fno-tree-fre -fno-tree-pre
  -fno-tree-slsr -fno-combine-stack-adjustments -fno-tree-dse -fipa-pta -fno-gcse-lm
  -fira-region=all -ffreestanding -fno-exceptions -fno-rtti -fno-pic -fno-pie
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics
  -fno-use-cxa-atexit -mregparm=3 -ffunction-sections -fdata-sections
  -mpreferred-stack-boundary=2 --param=min-pagesize=0 -fno-stack-protector
  -fno-jump-tables -malign-data=abi -nostdlib -fcallgraph-info=su -Wall -Wextra -flto -flto-partition=one)

set(VOLPAR_DOS_SCRIPT ${CMAKE_SOURCE_DIR}/src/platform/dos/volpar.ld)
# The order lists that the script includes (bench/order_search.py writes them).
set(VOLPAR_DOS_ORDER_LISTS ${CMAKE_SOURCE_DIR}/src/platform/dos/function_order.ld
                           ${CMAKE_SOURCE_DIR}/src/platform/dos/data_order.ld)

function(volpar_dos_objects target)
  add_library(${target} OBJECT ${ARGN})
  target_compile_definitions(${target} PRIVATE VOLPAR_DOS)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${VOLPAR_DOS_FLAGS})
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()

# Links object libraries into build/NAME.exe (and NAME.elf, NAME.map) with
# the script that writes the MZ header, then cuts the image out with
# objcopy. The custom target NAME_elf depends on the ELF: CMake would take a
# dependency named volpar.exe for the host target volpar. With PACKED, the
# linked program is NAME-linked.exe and NAME.exe its packed form (see
# volpar_dos_pack).
function(volpar_dos_program name)
  cmake_parse_arguments(arg "PACKED" "" "" ${ARGN})
  set(objects)
  foreach(lib ${arg_UNPARSED_ARGUMENTS})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  set(exe ${CMAKE_BINARY_DIR}/${name}.exe)
  if(arg_PACKED)
    set(exe ${CMAKE_BINARY_DIR}/${name}-linked.exe)
  endif()
  set(elf ${CMAKE_BINARY_DIR}/${name}.elf)
  string(REPLACE ";" "," order_lists "${VOLPAR_DOS_ORDER_LISTS}")
  # The lists are the shipped program's: only its link is checked against them.
  set(check_order)
  if(arg_PACKED)
    set(check_order COMMAND ${CMAKE_COMMAND} -DMAP=${CMAKE_BINARY_DIR}/${name}.map -DLISTS=${order_lists}
                    -P ${CMAKE_SOURCE_DIR}/cmake/check_order.cmake)
  endif()
  add_custom_command(
    OUTPUT ${elf}
    BYPRODUCTS ${exe} ${CMAKE_BINARY_DIR}/${name}.map
    COMMAND ${CMAKE_CXX_COMPILER} ${VOLPAR_DOS_FLAGS} -no-pie -nostartfiles -Wl,--gc-sections
            -Wl,--no-warn-rwx-segments -Wl,--build-id=none -Wl,-L,${CMAKE_SOURCE_DIR}/src/platform/dos
            -Wl,-T,${VOLPAR_DOS_SCRIPT}
            -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map -o ${elf} ${objects}
    COMMAND objcopy -O binary -j .mzheader -j .image ${elf} ${exe}
    COMMAND ${CMAKE_COMMAND} -DEXE=${exe} -P ${CMAKE_SOURCE_DIR}/cmake/print_size.cmake
    ${check_order}
    DEPENDS ${arg_UNPARSED_ARGUMENTS} ${objects} ${VOLPAR_DOS_SCRIPT} ${VOLPAR_DOS_ORDER_LISTS}
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${name}_elf ALL DEPENDS ${elf})
endfunction()

# The unpacker that the packed program starts with, assembled at 0x100 into
# a flat binary; extra arguments go to the assembler (the test builds'
# --defsym switches).
set(VOLPAR_UNPACKER_SOURCE ${CMAKE_SOURCE_DIR}/src/platform/dos/unpack.s)
function(volpar_dos_unpacker name)
  set(base ${CMAKE_BINARY_DIR}/CMakeFiles/${name})
  add_custom_command(
    OUTPUT ${base}.bin
    COMMAND as --32 ${ARGN} -o ${base}.o ${VOLPAR_UNPACKER_SOURCE}
    COMMAND ld -m elf_i386 -nostdlib -Ttext 0x100 -e _start -o ${base}.elf ${base}.o
    COMMAND objcopy -O binary -j .text ${base}.elf ${base}.bin
    DEPENDS ${VOLPAR_UNPACKER_SOURCE}
    VERBATIM)
endfunction()

# build/OUT: the linked program NAME-linked.exe packed behind UNPACKER by
# the host tool volpar-shrink, which prints the sizes. The custom command
# makes a stamp, for the same reason as above.
function(volpar_dos_pack name unpacker out)
  set(bin ${CMAKE_BINARY_DIR}/CMakeFiles/${unpacker}.bin)
  set(stamp ${CMAKE_BINARY_DIR}/CMakeFiles/${out}.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/${out}
    COMMAND $<TARGET_FILE:volpar-shrink> ${bin} ${CMAKE_BINARY_DIR}/${name}-linked.exe
            ${CMAKE_BINARY_DIR}/${out}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${bin} ${CMAKE_BINARY_DIR}/${name}.elf volpar-shrink
    VERBATIM)
  string(MAKE_C_IDENTIFIER ${out} target)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()

# The objects go to the link sorted by path, the extraction's first: the
# link-time optimiser lays out what the linker script does not order (data,
# texts, the functions it makes) by input order, and this one packs 12
# bytes smaller than the order of the source lists.
# The platform part is the backend and the common code that every DOS
# program here needs (the benchmarks' programs link it too).
set(dos_platform_sources
  ${CMAKE_SOURCE_DIR}/src/platform/dos/crt0.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/dos/dos.cpp
  ${CMAKE_SOURCE_DIR}/src/common/format.cpp
  ${CMAKE_SOURCE_DIR}/src/common/stream.cpp
  ${CMAKE_SOURCE_DIR}/src/common/time.cpp)
volpar_dos_objects(volpar_dos_platform ${dos_platform_sources})
set(dos_extraction_sources ${VOLPAR_DOS_SOURCES})
list(REMOVE_ITEM dos_extraction_sources ${dos_platform_sources})
list(SORT dos_extraction_sources)
volpar_dos_objects(volpar_dos_extraction ${dos_extraction_sources})
target_include_directories(volpar_dos_extraction PRIVATE ${CMAKE_SOURCE_DIR}/src/inflate/dos)
volpar_dos_program(volpar PACKED volpar_dos_extraction volpar_dos_platform)
volpar_dos_unpacker(unpacker)
volpar_dos_pack(volpar unpacker volpar.exe)
# Test builds of the unpacker: one that refuses every processor as too old,
# one that writes the unpacked image to IMAGE.BIN instead of running it.
volpar_dos_unpacker(unpacker-old --defsym FORCE_OLD=1)
volpar_dos_pack(volpar unpacker-old volpar-old.exe)
volpar_dos_unpacker(unpacker-dump --defsym DUMP=1)
volpar_dos_pack(volpar unpacker-dump volpar-dump.exe)

# The I/O floor of the DOS benchmark: reads a file and writes it back in
# 2048-byte pieces through the same DOS backend.
volpar_dos_objects(volpar_dos_io_floor bench/io_floor.cpp)
volpar_dos_program(iofloor volpar_dos_platform volpar_dos_io_floor)

# INFLATE.EXE: the decoder, window flush and CRC-32 alone (bench/dos_inflate.cpp),
# for the DOS conformance test; and for the benchmark's stage breakdown the
# same program with stages left out, each replaced at link time by a stand-in
# under bench/stand_ins: the CRC-32 (infnocrc), the window flush (infnofl),
# the window flush and the match copy (infnocp: the decoder's layout taken
# from bench/stand_ins/no_match_copy instead of src/inflate/dos).
set(dos_decoder_sources ${VOLPAR_DOS_SOURCES})
list(FILTER dos_decoder_sources INCLUDE REGEX "/src/inflate/[^/]*$")
set(dos_crc src/common/crc32_dos.cpp)
set(dos_flush src/driver/window_flush.cpp)
set(no_crc bench/stand_ins/no_crc.cpp)
set(no_flush bench/stand_ins/no_flush.cpp)
foreach(variant "inflate;dos_crc;dos_flush;src/inflate/dos" "infnocrc;no_crc;dos_flush;src/inflate/dos"
                "infnofl;dos_crc;no_flush;src/inflate/dos"
                "infnocp;dos_crc;no_flush;bench/stand_ins/no_match_copy")
  list(GET variant 0 name)
  list(GET variant 1 crc)
  list(GET variant 2 flush)
  list(GET variant 3 layout)
  volpar_dos_objects(volpar_dos_${name} ${dos_decoder_sources} ${${flush}} src/driver/chunk_sink_dos.cpp
                     ${${crc}} bench/dos_inflate.cpp)
  target_include_directories(volpar_dos_${name} PRIVATE ${CMAKE_SOURCE_DIR}/${layout})
  volpar_dos_program(${name} volpar_dos_platform volpar_dos_${name})
endforeach()
