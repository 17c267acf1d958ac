# build/volpar-deflate-tables prints the deflate format's tables as JSON for
# the Python deflate writer; the tests and the fuzz build (its seeds) both
# need it.
include_guard(GLOBAL)
add_executable(volpar-deflate-tables ${CMAKE_CURRENT_LIST_DIR}/deflate_tables.cpp)
target_include_directories(volpar-deflate-tables PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(volpar-deflate-tables PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
volpar_host_target(volpar-deflate-tables)
