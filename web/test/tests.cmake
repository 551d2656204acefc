# Tests of the web view: its pure functions under node's test runner, and the pages in a real
# browser (Debian's chromium, driven by playwright-core) against the real matd with simulated
# mats in a private /dev. Each is skipped with its reason where it cannot run.
set(web_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/test)

if(MAT_WEB_SKIP)
  add_test(NAME web_unit COMMAND sh -c "echo 'skipped: ${MAT_WEB_SKIP}'; exit 77")
  set_tests_properties(web_unit PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

add_test(NAME web_unit COMMAND ${MAT_NODE} --test ${web_test_dir}/unit/)
set_tests_properties(web_unit PROPERTIES TIMEOUT 120)

# The browser tests run inside a private /dev (web_private_dev_run), so that matd's portscout
# finds only the simulated mats a test links there.
find_program(MAT_CHROMIUM NAMES chromium chromium-browser)
if(NOT MAT_CHROMIUM)
  set(MAT_CHROMIUM /usr/bin/chromium)
endif()
set(web_browser_tests live unplug sessions layout login fitting fleet probe clients)
foreach(t ${web_browser_tests})
  add_test(NAME web_browser_${t}
           COMMAND $<TARGET_FILE:web_private_dev_run> --need ${MAT_CHROMIUM}
                   --need ${CMAKE_BINARY_DIR}/bin/matd -- ${MAT_NODE} --test
                   --test-reporter=tap ${web_test_dir}/browser/${t}.test.mjs)
  set_tests_properties(web_browser_${t} PROPERTIES
    TIMEOUT 300
    SKIP_RETURN_CODE 77
    LABELS browser
    ENVIRONMENT "MAT_BIN_DIR=${CMAKE_BINARY_DIR}/bin;MAT_WEB_DIR=${MAT_WEB_DIR};MAT_WEB_NODE_MODULES=${MAT_WEB_NODE_MODULES};MAT_WEB_SHOTS=${CMAKE_BINARY_DIR}/web-screenshots;MAT_CHROMIUM=${MAT_CHROMIUM}")
endforeach()
