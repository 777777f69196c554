# What the programs bring besides themselves: the desktop entry and icon, the AppStream
# metadata for software centres, bash completion, the sample udev rule, and the schema of
# fwload --json's events.

install(FILES packaging/org.example.fwload.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES res/fwload.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/70-fwload.rules DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES docs/fwload-events.schema.json DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Bash completion, loaded on demand by bash-completion when "fwload" is first completed.
# Each kind's option and file pattern come from the updater's table of kinds: a small
# program of the build writes the script from its template.
add_executable(fwload_write_completion packaging/completion/write_completion.cpp)
target_include_directories(fwload_write_completion PRIVATE ${PROJECT_SOURCE_DIR})
set(FWLOAD_COMPLETION ${CMAKE_BINARY_DIR}/completion/fwload)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/completion)
add_custom_command(
    OUTPUT ${FWLOAD_COMPLETION}
    COMMAND fwload_write_completion ${PROJECT_SOURCE_DIR}/packaging/completion/fwload.in
            ${FWLOAD_COMPLETION}
    DEPENDS fwload_write_completion ${PROJECT_SOURCE_DIR}/packaging/completion/fwload.in)
add_custom_target(fwload_completion ALL DEPENDS ${FWLOAD_COMPLETION})
# A flavour that builds only the programs it installs has the completion too.
add_dependencies(fwload fwload_completion)
install(FILES ${FWLOAD_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The metadata's release is the project's version, dated as the changelog's top entry
# (" -- NAME <MAIL>  Wed, 16 Dec 2026 00:00:00 +0000"), so a release is stated once.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog FWLOAD_CHANGELOG_DATES
     REGEX "^ -- .*  [A-Z][a-z][a-z], [0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9] ")
list(GET FWLOAD_CHANGELOG_DATES 0 FWLOAD_TOP_ENTRY)
string(REGEX MATCH ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) " _ "${FWLOAD_TOP_ENTRY}")
set(FWLOAD_DAY "${CMAKE_MATCH_1}")
set(FWLOAD_YEAR "${CMAKE_MATCH_3}")
set(FWLOAD_MONTHS Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND FWLOAD_MONTHS "${CMAKE_MATCH_2}" FWLOAD_MONTH)
if(FWLOAD_MONTH LESS 0)
    message(FATAL_ERROR "packaging/changelog: no date in its top entry")
endif()
math(EXPR FWLOAD_MONTH "${FWLOAD_MONTH} + 1")
string(REGEX REPLACE "^([0-9])$" "0\\1" FWLOAD_MONTH "${FWLOAD_MONTH}")
string(REGEX REPLACE "^([0-9])$" "0\\1" FWLOAD_DAY "${FWLOAD_DAY}")
set(FWLOAD_RELEASE_DATE "${FWLOAD_YEAR}-${FWLOAD_MONTH}-${FWLOAD_DAY}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.example.fwload.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/org.example.fwload.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.example.fwload.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
