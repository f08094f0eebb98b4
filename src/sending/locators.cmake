# locators.json is the one table of where the web client keeps its controls:
# the program, its browser tests and the benchmark all read it. The program
# carries it as text and reads it at start with the reader that reads a
# locators.json put beside the executable, so both are read by one set of
# rules (and a unit test reads the built-in table of each build).

set(locator_json_file "${CMAKE_CURRENT_LIST_DIR}/locators.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${locator_json_file}")
file(READ "${locator_json_file}" locator_json)
string(FIND "${locator_json}" ")locators\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${locator_json_file} ends the header's raw string")
endif()

set(locator_table_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(locator_table "${locator_table_dir}/sending/locator_table.h")
file(WRITE "${locator_table}.new" "\
// Made from src/sending/locators.json by CMake: change the table there.
#pragma once

namespace tovikwap::locator_table {

inline constexpr const char* kBuiltIn = R\"locators(${locator_json})locators\";

}  // namespace tovikwap::locator_table
")
# Copied only when it changed, so a reconfigure rebuilds nothing else.
configure_file("${locator_table}.new" "${locator_table}" COPYONLY)
