# The real-line checks: a VM whose kernel has the real cdc-acm driver and a USB gadget serial
# port (tests/realline/rig.sh, docs/realline.md). One boot per check file, all with the label
# "realline"; skipped with the reason where the rig cannot boot. The VM runs static builds of
# its own, so the sanitizer build does not repeat them.
if(NOT MAT_SANITIZE)
  set(realline_rig ${CMAKE_CURRENT_SOURCE_DIR}/realline/rig.sh)
  add_test(NAME realline_prepare COMMAND ${realline_rig} prepare ${CMAKE_BINARY_DIR})
  set_tests_properties(realline_prepare PROPERTIES FIXTURES_SETUP realline LABELS realline
                       SKIP_RETURN_CODE 77 TIMEOUT 900)
  set(realline_checks stream unplug echo portscout silent)
  if(TARGET matd)
    list(APPEND realline_checks matd)
  endif()
  foreach(check ${realline_checks})
    add_test(NAME realline_${check}
             COMMAND ${realline_rig} run ${CMAKE_BINARY_DIR}
                     ${CMAKE_CURRENT_SOURCE_DIR}/realline/checks/${check}.sh)
    set_tests_properties(realline_${check} PROPERTIES FIXTURES_REQUIRED realline LABELS realline
                         SKIP_RETURN_CODE 77 TIMEOUT 900)
  endforeach()
endif()
