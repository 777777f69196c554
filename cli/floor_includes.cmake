# What one floor of cli/ includes of the shell: of cli/, only its own headers, those of the
# floors it uses (each below it) and cli/exit_status.h; no header by a path that climbs out
# of its folder. The build runs it before the floor compiles, and fails on a wrong include:
#   cmake -DFLOOR=history -DUSES=args,events,files,report -DCLI=<cli/> -DCHECKED=<stamp>
#         -P floor_includes.cmake
# CHECKED is touched when every include is right, so that the check runs again only when a
# file of the floor changes.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" uses "${USES}")
file(GLOB files "${CLI}/${FLOOR}/*.h" "${CLI}/${FLOOR}/*.cpp")
get_filename_component(root "${CLI}" DIRECTORY)
set(wrong "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*)[>\"]")
            continue()
        endif()
        set(header "${CMAKE_MATCH_1}")
        file(RELATIVE_PATH shown "${root}" "${file}")
        if(header MATCHES "(^|/)\\.\\.(/|$)")
            string(APPEND wrong "\n  ${shown}: ${header}: a header is named from the "
                                "repository's root, not by climbing out of a folder")
        elseif(header MATCHES "^cli/([^/]+)/")
            set(floor "${CMAKE_MATCH_1}")
            if(NOT floor STREQUAL FLOOR AND NOT floor IN_LIST uses)
                string(APPEND wrong "\n  ${shown}: ${header}: cli/${FLOOR} does not use "
                                    "cli/${floor}")
            endif()
        elseif(header MATCHES "^cli/" AND NOT header STREQUAL "cli/exit_status.h")
            string(APPEND wrong "\n  ${shown}: ${header}: of cli/ itself, a floor includes "
                                "cli/exit_status.h only")
        endif()
    endforeach()
endforeach()
if(NOT wrong STREQUAL "")
    if(uses STREQUAL "")
        set(allowed "no other floor")
    else()
        list(JOIN uses ", " allowed)
    endif()
    message(FATAL_ERROR "cli/${FLOOR} may include, of the shell, its own headers, those of "
                        "the floors below it that it uses (${allowed}) and "
                        "cli/exit_status.h:${wrong}\n"
                        "A floor that needs another below it names it in cli/CMakeLists.txt; "
                        "one that needs a floor above it or beside it is on the wrong floor.")
endif()
file(TOUCH "${CHECKED}")
