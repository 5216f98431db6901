# The Debian package of the program: the program in /usr/bin, its desktop entry, its icon and the
# licence notices under /usr/share/doc/velucarta. Built by CPack from the optimised tree
# (scripts/package). Every asset the program shows is compiled into it, so the program file alone
# is also what an update replaces.
if(VELUCARTA_TSAN)
  return()
endif()

include(GNUInstallDirs)
install(TARGETS velucarta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/velucarta.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/frontend/artwork/simbolo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME velucarta.svg)
install(FILES ${page_dist}/avvisi-terze-parti.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velucarta)

file(STRINGS ${CMAKE_SOURCE_DIR}/service/app_version.h package_version_line
     REGEX "kAppVersion = \"")
string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" package_version "${package_version_line}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velucarta)
set(CPACK_PACKAGE_VERSION ${package_version})
set(CPACK_PACKAGE_FILE_NAME velucarta_${package_version}_amd64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Synchronisation client for the document archive")
set(CPACK_PACKAGE_CONTACT "Velucarta <supporto@velucarta.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The package's file list, checked against the one it must hold.
add_test(NAME package_contents
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-package-contents ${CMAKE_BINARY_DIR})
set_tests_properties(package_contents PROPERTIES LABELS package)
