# RETCODE.COM, the resident helper that gives DOSBox's "COMMAND /C" the exit
# code of MS-DOS's, for the tests of the command an SFX runs: assembled by
# `as --32`, linked at 0x100 into a flat .COM image.
if(VOLPAR_DOS_BUILD)
  set(VOLPAR_RETCODE_SOURCE ${CMAKE_CURRENT_LIST_DIR}/retcode.S)
  set(VOLPAR_RETCODE_OBJECT ${CMAKE_BINARY_DIR}/retcode.o)
  set(VOLPAR_RETCODE_COM ${CMAKE_BINARY_DIR}/retcode.com)
  add_custom_command(
    OUTPUT ${VOLPAR_RETCODE_COM}
    COMMAND as --32 -o ${VOLPAR_RETCODE_OBJECT} ${VOLPAR_RETCODE_SOURCE}
    COMMAND ld -m elf_i386 -e start -Ttext=0x100 --oformat binary -o ${VOLPAR_RETCODE_COM}
            ${VOLPAR_RETCODE_OBJECT}
    DEPENDS ${VOLPAR_RETCODE_SOURCE}
    COMMENT "Assembling retcode.com"
    VERBATIM)
  add_custom_target(volpar_retcode ALL DEPENDS ${VOLPAR_RETCODE_COM})
endif()
