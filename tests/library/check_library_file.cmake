# Checks the library file users get, from the file alone (and its debug file beside it):
#   cmake -DOBJDUMP=<objdump> -DNM=<nm> -DWINDRES=<windres> -DPYTHON=<python3>
#         -DLIBRARY=<.sem> -DVERSION=<x.y.z> -DCOPYRIGHT=<line> -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir>
#         -DOBJECTS=<our objects, |-separated> -P check_library_file.cmake
# Each property of the file is read into fact_<key>, then compared with the table below.
cmake_minimum_required(VERSION 3.20)

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${rc}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "yes" when text matches regex, else "no".
function(has out text regex)
  if(text MATCHES "${regex}")
    set(${out} yes PARENT_SCOPE)
  else()
    set(${out} no PARENT_SCOPE)
  endif()
endfunction()

set(DEBUG_FILE "${LIBRARY}.debug")
foreach(file IN ITEMS "${LIBRARY}" "${DEBUG_FILE}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no file at ${file}")
  endif()
endforeach()
get_filename_component(fact_file_name "${LIBRARY}" NAME)

run(headers ${OBJDUMP} -p "${LIBRARY}")
run(sections ${OBJDUMP} -h "${LIBRARY}")

# Format, machine and kind.
has(fact_pe_i386 "${headers}" "file format pei-i386")
has(fact_pe32 "${headers}" "Magic[ \t]+010b[ \t]+\\(PE32\\)")
has(fact_dll "${headers}" "Characteristics[^\n]*\n([ \t]+[^\n]+\n)*[ \t]+DLL\n")
set(fact_subsystem "none")
if(headers MATCHES "\nSubsystem[ \t]+([0-9a-fA-F]+)")
  math(EXPR fact_subsystem "0x${CMAKE_MATCH_1}")
endif()
set(flags "")
if(headers MATCHES "DllCharacteristics[^\n]*\n(([ \t]+[A-Z_]+\n)*)")
  set(flags "${CMAKE_MATCH_1}")
endif()
has(fact_dynamic_base "${flags}" "DYNAMIC_BASE")
has(fact_nx_compat "${flags}" "NX_COMPAT")

# Exports: the name the table gives the library, its size and the names in it.
set(fact_export_library "none")
set(fact_export_count "none")
set(names "")
string(FIND "${headers}" "The Export Tables" at)
if(NOT at EQUAL -1)
  string(SUBSTRING "${headers}" ${at} -1 exports)
  if(exports MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n")
    set(fact_export_library "${CMAKE_MATCH_1}")
  endif()
  if(exports MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)\n")
    math(EXPR fact_export_count "0x${CMAKE_MATCH_1}")
  endif()
  string(FIND "${exports}" "[Ordinal/Name Pointer] Table" names_at)
  if(NOT names_at EQUAL -1)
    string(SUBSTRING "${exports}" ${names_at} -1 rest)
    string(REGEX MATCH "Table\n(\t\\[ *[0-9]+\\] [^\n]*\n)*" block "${rest}")
    # One "\t[   n] name" line per export; brackets would upset CMake's lists, so they go.
    string(REGEX REPLACE "^Table\n" "" block "${block}")
    string(REGEX REPLACE "\t\\[ *[0-9]+\\] ([^\n]*)\n" "\\1;" names "${block}")
  endif()
endif()
list(FILTER names EXCLUDE REGEX "^$")
list(SORT names)
list(JOIN names "," fact_exports)

# Imports, by DLL.
string(REGEX MATCHALL "DLL Name: [^\n]*" imports "${headers}")
set(dlls "")
foreach(line IN LISTS imports)
  string(SUBSTRING "${line}" 10 -1 dll)
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  list(APPEND dlls "${dll}")
endforeach()
list(REMOVE_DUPLICATES dlls)
list(SORT dlls)
list(JOIN dlls "," fact_imports)

# Stripped: no debug sections, no symbol table.
string(REGEX MATCHALL "\n +[0-9]+ (\\.debug[^ \n]*)" debug_sections "${sections}")
list(TRANSFORM debug_sections REPLACE "\n +[0-9]+ " "")
list(JOIN debug_sections "," fact_debug_sections)
if(fact_debug_sections STREQUAL "")
  set(fact_debug_sections "none")
endif()
run(library_symbols ${OBJDUMP} -t "${LIBRARY}")
has(fact_symbol_table "${library_symbols}" "\\[ *[0-9]+\\]\\(sec")

# The debug link: the debug file's name, NUL-padded to four bytes, then its CRC-32.
set(fact_debuglink "none")
set(fact_debuglink_crc "none")
set(fact_debug_file_crc "none")
execute_process(COMMAND ${OBJDUMP} -s -j .gnu_debuglink "${LIBRARY}"
  OUTPUT_VARIABLE dump ERROR_QUIET RESULT_VARIABLE rc)
string(REGEX MATCHALL "\n [0-9a-f]+ (([0-9a-f]+ ?)+)" lines "${dump}")
set(link_hex "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^\n [0-9a-f]+ (([0-9a-f]+ ?)+)$" "\\1" words "${line}")
  string(REPLACE " " "" words "${words}")
  string(APPEND link_hex "${words}")
endforeach()
string(LENGTH "${link_hex}" digits)
set(name "")
set(i 0)
while(i LESS digits)
  string(SUBSTRING "${link_hex}" ${i} 2 byte)
  if(byte STREQUAL "00")
    set(fact_debuglink "${name}")
    # The CRC follows the name's NUL at the next multiple of four bytes.
    math(EXPR crc_at "((${i} / 2 + 1 + 3) / 4) * 8")
    string(SUBSTRING "${link_hex}" ${crc_at} 8 crc_le)
    string(REGEX REPLACE "^(..)(..)(..)(..)$" "\\4\\3\\2\\1" fact_debuglink_crc "${crc_le}")
    break()
  endif()
  math(EXPR code "0x${byte}")
  string(ASCII ${code} char)
  string(APPEND name "${char}")
  math(EXPR i "${i} + 2")
endwhile()
run(fact_debug_file_crc ${PYTHON} -c
  "import sys, zlib\nprint('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()), end='')"
  "${DEBUG_FILE}")

# The load-time entry point is the runtime's DllMainCRTStartup. The shipped file has no
# symbols; its debug file has, at the same addresses.
set(fact_entry_point "unknown")
run(symbols ${OBJDUMP} -t "${DEBUG_FILE}")
if(headers MATCHES "AddressOfEntryPoint[ \t]+([0-9a-fA-F]+)")
  math(EXPR entry_rva "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT HEXADECIMAL)
  if(headers MATCHES "ImageBase[ \t]+([0-9a-fA-F]+)")
    set(image_base "0x${CMAKE_MATCH_1}")
    if(symbols MATCHES "\\(sec +([0-9]+)\\)[^\n]* 0x([0-9a-fA-F]+) _DllMainCRTStartup@12\n")
      set(symbol_offset "0x${CMAKE_MATCH_2}")
      math(EXPR section_index "${CMAKE_MATCH_1} - 1")
      # objdump -h: index, name, size, VMA, ...
      if(sections MATCHES "\n +${section_index} [^ \n]+ +[0-9a-fA-F]+ +([0-9a-fA-F]+) ")
        math(EXPR startup_rva "0x${CMAKE_MATCH_1} - ${image_base} + ${symbol_offset}" OUTPUT_FORMAT HEXADECIMAL)
        if(startup_rva STREQUAL entry_rva)
          set(fact_entry_point "DllMainCRTStartup")
        else()
          set(fact_entry_point "${entry_rva}, not DllMainCRTStartup at ${startup_rva}")
        endif()
      endif()
    endif()
  endif()
endif()

# No DllMain of ours: none of the module's own objects defines one. (The runtime links in
# its empty default, which is not ours and does nothing.)
string(REPLACE "|" ";" objects "${OBJECTS}")
set(fact_own_dllmain "none")
if(NOT objects)
  set(fact_own_dllmain "no objects given to look into")
endif()
foreach(object IN LISTS objects)
  get_filename_component(object_name "${object}" NAME)
  if(NOT EXISTS "${object}")
    set(fact_own_dllmain "${object_name} is missing")
    break()
  endif()
  run(defined ${NM} --defined-only "${object}")
  if(defined MATCHES "(^|\n)[0-9a-fA-F]* *[A-Za-z] _?DllMain(@[0-9]+)?\n")
    set(fact_own_dllmain "${object_name}")
  endif()
endforeach()

# The version resource, as windres reads it back from the file.
# A file without resources makes windres fail; every row then reads "none".
execute_process(COMMAND ${WINDRES} -i "${LIBRARY}" -O rc
  OUTPUT_VARIABLE resources ERROR_QUIET RESULT_VARIABLE rc)
foreach(key IN ITEMS FILEVERSION PRODUCTVERSION FILETYPE)
  set(fact_${key} "none")
  if(resources MATCHES "\n *${key} ([^\n]*)\n")
    set(fact_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(key IN ITEMS CompanyName FileDescription FileVersion LegalCopyright
                     OriginalFilename ProductName ProductVersion)
  set(fact_${key} "none")
  if(resources MATCHES "VALUE \"${key}\", \"([^\"]*)\"")
    set(fact_${key} "${CMAKE_MATCH_1}")
  endif()
endforeach()
string(REPLACE "." ", " numeric_version "${VERSION}, 0")

# No folder of the build machine, in the file or in its debug file.
foreach(file IN ITEMS LIBRARY DEBUG_FILE)
  file(READ "${${file}}" bytes HEX)
  set(fact_paths_in_${file} "none")
  foreach(dir IN ITEMS "${SOURCE_DIR}" "${BINARY_DIR}")
    string(HEX "${dir}" dir_hex)
    string(TOLOWER "${dir_hex}" dir_hex)
    string(FIND "${bytes}" "${dir_hex}" at)
    if(NOT at EQUAL -1)
      set(fact_paths_in_${file} "${dir}")
    endif()
  endforeach()
endforeach()

# Size: within a budget of 64 KiB, which the four kernel paths leave room in (about 54 KB),
# so that a path or a table added without need shows here.
file(SIZE "${LIBRARY}" library_bytes)
set(fact_size_budget "within 65536 bytes")
if(library_bytes GREATER 65536)
  set(fact_size_budget "${library_bytes} bytes, over 65536")
endif()

# key | expected
set(table
  "file_name|Ombrelune-Arc2.sem"
  "pe_i386|yes"
  "pe32|yes"
  "dll|yes"
  "subsystem|2"
  "dynamic_base|yes"
  "nx_compat|yes"
  "export_library|Ombrelune-Arc2.sem"
  "export_count|2"
  "exports|getModuleProperties,makeModule"
  "imports|kernel32.dll,msvcrt.dll"
  "size_budget|within 65536 bytes"
  "entry_point|DllMainCRTStartup"
  "own_dllmain|none"
  "debug_sections|none"
  "symbol_table|no"
  "debuglink|Ombrelune-Arc2.sem.debug"
  "debuglink_crc|${fact_debug_file_crc}"
  "FILEVERSION|${numeric_version}"
  "PRODUCTVERSION|${numeric_version}"
  "FILETYPE|0x2"
  "FileVersion|${VERSION}"
  "ProductVersion|${VERSION}"
  "ProductName|Ombrelune-Arc2"
  "FileDescription|Stereo waveshaper module"
  "CompanyName|Ombrelune team"
  "LegalCopyright|${COPYRIGHT}"
  "OriginalFilename|Ombrelune-Arc2.sem"
  "paths_in_LIBRARY|none"
  "paths_in_DEBUG_FILE|none")

set(problems "")
foreach(row IN LISTS table)
  string(REGEX MATCH "^([^|]+)\\|(.*)$" row "${row}")
  set(key "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  if(NOT "${fact_${key}}" STREQUAL "${expected}")
    string(APPEND problems "  ${key}: expected '${expected}', found '${fact_${key}}'\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${LIBRARY}:\n${problems}")
endif()
list(LENGTH table rows)
message(STATUS "${LIBRARY}: all ${rows} properties as they should be")
