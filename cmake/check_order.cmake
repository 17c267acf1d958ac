# Warns of every section that an order list (LISTS, ","-separated linker
# script files of "*(name)" lines) names and the link map (MAP) shows no
# input section for: a function renamed, removed or given another symbol by
# the compiler, whose place in the order is lost. The map echoes each
# pattern as " *(name)" and each section it matched as " name" after it.
file(STRINGS ${MAP} map_lines REGEX "^ \\.")
set(present)
foreach(line IN LISTS map_lines)
  string(REGEX MATCH "^ ([^ ]+)" _ "${line}")
  list(APPEND present "${CMAKE_MATCH_1}")
endforeach()
string(REPLACE "," ";" list_files "${LISTS}")
foreach(list_file IN LISTS list_files)
  file(STRINGS ${list_file} patterns REGEX "^\\*\\(")
  set(missing)
  foreach(pattern IN LISTS patterns)
    string(REGEX REPLACE "^\\*\\(([^)]+)\\)$" "\\1" name "${pattern}")
    list(FIND present "${name}" at)
    if(at EQUAL -1)
      list(APPEND missing "${name}")
    endif()
  endforeach()
  if(missing)
    list(LENGTH missing count)
    list(JOIN missing "\n  " shown)
    message(WARNING "${list_file}: ${count} listed section(s) no longer in the link "
                    "(bench/order_search.py --write lists them anew):\n  ${shown}")
  endif()
endforeach()
