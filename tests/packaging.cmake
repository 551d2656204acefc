# The install rules and the Debian packages. The man pages against each program's help, and a
# staged `cmake --install`, in every build; the packages (dpkg-buildpackage and lintian) and
# their install into a throwaway Debian root (label "debian": minutes, and Debian's mirror) in
# the plain build only, so the test command runs them once.
add_test(NAME packaging_man_options
         COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-man-options.sh ${CMAKE_BINARY_DIR}/bin
                 ${CMAKE_SOURCE_DIR}/packaging/man)
add_test(NAME packaging_install
         COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-install.sh ${CMAKE_BINARY_DIR})
if(NOT MAT_SANITIZE AND NOT MAT_FUZZ AND MAT_BUILD_PADVIEW)
  add_test(NAME packaging_deb
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/build-deb.sh ${CMAKE_BINARY_DIR}/deb)
  # Started early (COST): the longest of the suite's tests.
  set_tests_properties(packaging_deb PROPERTIES FIXTURES_SETUP debs LABELS debian TIMEOUT 900
                       COST 10000)
  add_test(NAME packaging_debian_install
           COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-debian-install.sh ${CMAKE_BINARY_DIR}/deb)
  set_tests_properties(packaging_debian_install PROPERTIES FIXTURES_REQUIRED debs LABELS debian
                       TIMEOUT 600 COST 10000)
endif()
