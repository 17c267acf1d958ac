# STAMPLOG.COM, the resident helper that logs the DOS program's time-stamp
# calls (see stamplog.S): assembled with the binutils' own assembler and
# linked at 0x100 as a flat .COM into the build folder.
if(NOT VOLPAR_DOS_BUILD)
  return()
endif()
set(VOLPAR_STAMPLOG_SOURCE ${CMAKE_CURRENT_LIST_DIR}/stamplog.S)
set(VOLPAR_STAMPLOG ${CMAKE_BINARY_DIR}/stamplog.com)
add_custom_command(
  OUTPUT ${VOLPAR_STAMPLOG}
  COMMAND as --32 -o ${CMAKE_CURRENT_BINARY_DIR}/stamplog.o ${VOLPAR_STAMPLOG_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_STAMPLOG}
          ${CMAKE_CURRENT_BINARY_DIR}/stamplog.o
  DEPENDS ${VOLPAR_STAMPLOG_SOURCE}
  VERBATIM)
add_custom_target(stamplog_com ALL DEPENDS ${VOLPAR_STAMPLOG})
