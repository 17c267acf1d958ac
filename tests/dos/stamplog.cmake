# STAMPLOG.COM, the resident helper that logs the DOS program's time-stamp
# calls, and CLOSELOG.COM, the same that logs its closes (see stamplog.S):
# assembled with the binutils' own assembler and linked at 0x100 as flat
# .COM files into the build folder.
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
set(VOLPAR_CLOSELOG ${CMAKE_BINARY_DIR}/closelog.com)
add_custom_command(
  OUTPUT ${VOLPAR_CLOSELOG}
  COMMAND as --32 --defsym LOG_CLOSE=1 -o ${CMAKE_CURRENT_BINARY_DIR}/closelog.o ${VOLPAR_STAMPLOG_SOURCE}
  COMMAND ld -m elf_i386 -Ttext=0x100 -e _start --oformat binary -o ${VOLPAR_CLOSELOG}
          ${CMAKE_CURRENT_BINARY_DIR}/closelog.o
  DEPENDS ${VOLPAR_STAMPLOG_SOURCE}
  VERBATIM)
add_custom_target(stamplog_com ALL DEPENDS ${VOLPAR_STAMPLOG} ${VOLPAR_CLOSELOG})
