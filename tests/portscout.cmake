mat_add_gtest(portscout_core_test SOURCES unit/portscout_core_test.cpp LIBS portscout_core)
mat_add_gtest(portscout_probe_test SOURCES unit/portscout_probe_test.cpp LIBS portscout_probe)

# Process-level tests: portscout against simulated mats in a private /dev.
set(PORTSCOUT_E2E_SUPPORT ${CMAKE_CURRENT_SOURCE_DIR}/support/private_dev.cpp)
mat_add_gtest(portscout_e2e_test SOURCES e2e/portscout_test.cpp ${PORTSCOUT_E2E_SUPPORT}
              TIMEOUT 300)
mat_add_gtest(portscout_slow_test SOURCES e2e/portscout_slow_test.cpp ${PORTSCOUT_E2E_SUPPORT}
              LABELS slow TIMEOUT 300)
foreach(t portscout_e2e_test portscout_slow_test)
  add_dependencies(${t} portscout)
  if(TARGET matsim)
    add_dependencies(${t} matsim)
  endif()
  if(TARGET padstream)
    add_dependencies(${t} padstream)
  endif()
endforeach()

# Set-up failures and inotify read errors, provoked by the preloaded failing-calls library.
mat_add_gtest(portscout_failcall_test SOURCES e2e/portscout_failcall_test.cpp
              ${PORTSCOUT_E2E_SUPPORT} TIMEOUT 120)
mat_use_fail_calls(portscout_failcall_test)
add_dependencies(portscout_failcall_test portscout)
