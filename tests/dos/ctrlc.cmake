# CTRLC.COM, the resident helper that imitates DOS's Ctrl-C check for the
# DOSBox keyboard tests: assembled by `as --32`, linked at 0x100 into a flat
# .COM image.
if(VOLPAR_DOS_BUILD)
  set(VOLPAR_CTRLC_SOURCE ${CMAKE_CURRENT_LIST_DIR}/ctrlc.S)
  set(VOLPAR_CTRLC_OBJECT ${CMAKE_BINARY_DIR}/ctrlc.o)
  set(VOLPAR_CTRLC_COM ${CMAKE_BINARY_DIR}/ctrlc.com)
  add_custom_command(
    OUTPUT ${VOLPAR_CTRLC_COM}
    COMMAND as --32 -o ${VOLPAR_CTRLC_OBJECT} ${VOLPAR_CTRLC_SOURCE}
    COMMAND ld -m elf_i386 -e start -Ttext=0x100 --oformat binary -o ${VOLPAR_CTRLC_COM}
            ${VOLPAR_CTRLC_OBJECT}
    DEPENDS ${VOLPAR_CTRLC_SOURCE}
    COMMENT "Assembling ctrlc.com"
    VERBATIM)
  add_custom_target(volpar_ctrlc ALL DEPENDS ${VOLPAR_CTRLC_COM})
endif()
