# locators.json is the one table of where the web client keeps its controls:
# the program, its browser tests and the benchmark all read it. This turns it
# into sending/locator_table.h, constants that locators.cpp assembles.

set(locator_json_file "${CMAKE_CURRENT_LIST_DIR}/locators.json")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${locator_json_file}")
file(READ "${locator_json_file}" locator_json)

# One constant per member of the object at the JSON path in ARGN; each member
# is "name": [W3C location strategy, expression].
function(locator_constants out)
  string(JSON count LENGTH "${locator_json}" ${ARGN})
  math(EXPR last "${count} - 1")
  set(lines "")
  foreach(i RANGE ${last})
    string(JSON name MEMBER "${locator_json}" ${ARGN} ${i})
    string(JSON strategy GET "${locator_json}" ${ARGN} ${name} 0)
    string(JSON expression GET "${locator_json}" ${ARGN} ${name} 1)
    if(NOT name MATCHES "^[a-z_]+$")
      message(FATAL_ERROR "${locator_json_file}: \"${name}\" is not a locator name")
    endif()
    if(strategy STREQUAL "xpath")
      set(by xpath)
    elseif(strategy STREQUAL "css selector")
      set(by css)
    else()
      message(FATAL_ERROR "${locator_json_file}: ${name} uses \"${strategy}\", not xpath or css selector")
    endif()
    string(FIND "${expression}" ")locator\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${locator_json_file}: ${name} ends the header's raw string")
    endif()
    string(APPEND lines "inline constexpr Entry ${name}{By::${by}, R\"locator(${expression})locator\"};\n")
  endforeach()
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

locator_constants(every_build every_build)
set(per_build "")
string(JSON build_count LENGTH "${locator_json}" by_build)
math(EXPR last_build "${build_count} - 1")
foreach(i RANGE ${last_build})
  string(JSON build MEMBER "${locator_json}" by_build ${i})
  locator_constants(lines by_build ${build})
  string(APPEND per_build "\nnamespace build${build} {\n${lines}}  // namespace build${build}\n")
endforeach()

set(locator_table_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(locator_table "${locator_table_dir}/sending/locator_table.h")
file(WRITE "${locator_table}.new" "\
// Made from src/sending/locators.json by CMake: change the table there.
#pragma once

#include \"webdriver/locator.h\"

namespace tovikwap::locator_table {

using By = webdriver::Locator::By;
struct Entry {
  By by;
  const char* expression;
};

${every_build}${per_build}
}  // namespace tovikwap::locator_table
")
# Copied only when it changed, so a reconfigure rebuilds nothing else.
configure_file("${locator_table}.new" "${locator_table}" COPYONLY)
