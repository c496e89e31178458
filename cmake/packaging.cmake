# What `cmake --install` puts where, and the packages CPack makes of it:
#   Linux:   bin/trivelon, bin/trivelon-sim, share/man/man1/*.1, share/doc/trivelon/README.md;
#            `cmake --build BUILD --target package` makes trivelon_VERSION_amd64.deb.
#   Windows: trivelon.exe, README.md, LICENSE.txt (and cpp-httplib's, LICENSE-cpp-httplib.txt) and
#            the manual as plain text in a zip,
#            trivelon-VERSION-win64.zip.
set(TRIVELON_MAN_PAGES "${PROJECT_SOURCE_DIR}/man/trivelon.1" "${PROJECT_SOURCE_DIR}/man/trivelon-sim.1")
set(CPACK_PACKAGE_NAME trivelon)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "trivelon developers")
set(CPACK_PACKAGE_CONTACT "The trivelon developers <trivelon@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find and read TRIVELON laboratory instruments on a serial line")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_BINARY_DIR}/packages")

if(WIN32)
  # The zip unpacks to its files, no folder around them.
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION .)
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION . RENAME LICENSE.txt)
  # The HTTP library of --serve is built into the program: its licence goes with it.
  install(FILES "${PROJECT_SOURCE_DIR}/third_party/cpp-httplib/LICENSE" DESTINATION . RENAME LICENSE-cpp-httplib.txt)
  find_program(TRIVELON_GROFF groff)
  if(TRIVELON_GROFF)
    # The manual as plain UTF-8 text, for a machine without man.
    set(manual "${CMAKE_BINARY_DIR}/trivelon-manual.txt")
    add_custom_command(OUTPUT "${manual}"
      COMMAND "${TRIVELON_GROFF}" -man -Tutf8 -P-cbou ${TRIVELON_MAN_PAGES} > "${manual}"
      DEPENDS ${TRIVELON_MAN_PAGES} VERBATIM)
    add_custom_target(trivelon_manual ALL DEPENDS "${manual}")
    install(FILES "${manual}" DESTINATION . RENAME trivelon.txt)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "trivelon-${PROJECT_VERSION}-win64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Manual pages and the changelog compressed as Debian wants them (no time stamp inside).
  find_program(TRIVELON_GZIP gzip REQUIRED)
  set(compressed "")
  foreach(page ${TRIVELON_MAN_PAGES})
    get_filename_component(name "${page}" NAME)
    add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/man/${name}.gz"
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
      COMMAND "${TRIVELON_GZIP}" -9n -c "${page}" > "${CMAKE_BINARY_DIR}/man/${name}.gz"
      DEPENDS "${page}" VERBATIM)
    list(APPEND compressed "${CMAKE_BINARY_DIR}/man/${name}.gz")
  endforeach()
  add_custom_command(OUTPUT "${CMAKE_BINARY_DIR}/doc/changelog.gz"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/doc"
    COMMAND "${TRIVELON_GZIP}" -9n -c "${PROJECT_SOURCE_DIR}/packaging/changelog" > "${CMAKE_BINARY_DIR}/doc/changelog.gz"
    DEPENDS "${PROJECT_SOURCE_DIR}/packaging/changelog" VERBATIM)
  add_custom_target(trivelon_docs ALL DEPENDS ${compressed} "${CMAKE_BINARY_DIR}/doc/changelog.gz")
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/packaging/copyright"
                "${CMAKE_BINARY_DIR}/doc/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/trivelon)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # trivelon_VERSION_ARCH.deb
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # libc only: the C++ runtime is linked in
  # The extended description; CPack puts the summary above it and indents it.
  set(CPACK_PACKAGE_DESCRIPTION "trivelon finds a laboratory instrument of the TRIVELON family (EMF, pX/pH,
temperature) on a serial line, a USB adapter or a serial device server over
TCP, by asking every instrument address for its name, and reads its values.
Every exchange is shown byte by byte in hexadecimal with the decoded value and,
on failure, the error code with its Russian message. It also scans a whole
RS-485 bus, reads any parameter, and logs readings over time to CSV.

trivelon-sim simulates instruments on a pseudo-terminal or a TCP port, for
trying and testing the program without hardware.")
endif()
include(CPack)
