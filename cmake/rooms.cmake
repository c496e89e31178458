# Which room may use which: a room's files include headers of their own room and of the rooms
# named here, all below it, and nothing else; only platform/ includes the OS's headers. Every
# build checks it (cmake/check_rooms.cmake), so an include that points up fails the build.
set(TRIVELON_ROOMS timing platform port link console log plot screen serve app sim)
set(TRIVELON_ROOM_USES_timing "")
set(TRIVELON_ROOM_USES_platform "timing")
set(TRIVELON_ROOM_USES_port "platform;timing")
set(TRIVELON_ROOM_USES_link "port;platform;timing")
set(TRIVELON_ROOM_USES_console "link;platform;timing")
set(TRIVELON_ROOM_USES_log "console;link;platform;timing")
set(TRIVELON_ROOM_USES_plot "log;console;platform;timing")
set(TRIVELON_ROOM_USES_screen "log;console;link;platform;timing")
set(TRIVELON_ROOM_USES_serve "plot;log;console;link;platform;timing")
set(TRIVELON_ROOM_USES_app "serve;screen;plot;log;console;link;port;platform;timing")
# The simulator, a POSIX program of its own beside the rooms: the frames and the code pages.
set(TRIVELON_ROOM_USES_sim "console;link")
# Folders outside the program, which use the rooms and which no room uses.
set(TRIVELON_OUTSIDE_ROOMS tests fuzz bench third_party)

set(rooms_table "")
set(rooms_sources "")
foreach(room IN LISTS TRIVELON_ROOMS)
  string(REPLACE ";" "," uses "${TRIVELON_ROOM_USES_${room}}")
  list(APPEND rooms_table "${room}:${uses}")
  file(GLOB room_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${room}/*.h" "${PROJECT_SOURCE_DIR}/${room}/*.cpp")
  list(APPEND rooms_sources ${room_files})
endforeach()
string(REPLACE ";" " " rooms_table "${rooms_table}")
string(REPLACE ";" " " rooms_outside "${TRIVELON_OUTSIDE_ROOMS}")
set(rooms_stamp "${CMAKE_CURRENT_BINARY_DIR}/rooms.checked")
add_custom_command(
  OUTPUT "${rooms_stamp}"
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}" "-DTABLE=${rooms_table}"
          "-DOUTSIDE=${rooms_outside}" "-DSTAMP=${rooms_stamp}" -P "${PROJECT_SOURCE_DIR}/cmake/check_rooms.cmake"
  DEPENDS ${rooms_sources} "${PROJECT_SOURCE_DIR}/cmake/check_rooms.cmake" "${PROJECT_SOURCE_DIR}/cmake/rooms.cmake"
  COMMENT "Checking that every include points down")
add_custom_target(trivelon_rooms ALL DEPENDS "${rooms_stamp}")
# Built before the lowest room, so that building any one target checks them all.
add_dependencies(trivelon_platform trivelon_rooms)
