# Tests of matd: its cores directly, and the program against simulated mats in a private /dev.
find_package(Boost 1.74 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
add_library(matd_test_harness STATIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e/matd_harness.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/support/private_dev.cpp)
target_link_libraries(matd_test_harness PUBLIC mat_test_support GTest::gtest Boost::headers
                      nlohmann_json::nlohmann_json)
target_include_directories(matd_test_harness PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e)

mat_add_gtest(matd_core_test SOURCES unit/matd_core_test.cpp LIBS matd_core)
mat_add_gtest(matd_recording_summary_test SOURCES unit/matd_recording_summary_test.cpp
              LIBS matd_core)
mat_add_gtest(matd_board_test SOURCES unit/matd_board_test.cpp LIBS matd_core)
mat_add_gtest(matd_options_test SOURCES unit/matd_options_test.cpp LIBS matd_core)
mat_add_gtest(matd_mqtt_core_test SOURCES unit/matd_mqtt_core_test.cpp LIBS matd_core)
mat_add_gtest(matd_access_test SOURCES unit/matd_access_test.cpp LIBS matd_core)
mat_add_gtest(matd_routes_test SOURCES unit/matd_routes_test.cpp LIBS matd_shell)
mat_add_gtest(matd_recordings_test SOURCES unit/matd_recordings_test.cpp LIBS matd_shell)
mat_add_gtest(matd_fitting_store_test SOURCES unit/matd_fitting_store_test.cpp LIBS matd_shell)
mat_add_gtest(matd_fitting_api_test SOURCES unit/matd_fitting_api_test.cpp LIBS matd_shell)
mat_add_gtest(matd_mat_test SOURCES unit/matd_mat_test.cpp LIBS matd_core)
mat_add_gtest(matd_figures_test SOURCES unit/matd_figures_test.cpp LIBS matd_core)
# The analysis through the API on matsim rides; with padview, its summary of the same file.
if(TARGET padview_core)
  mat_add_gtest(matd_analysis_test SOURCES unit/matd_analysis_test.cpp
                LIBS matd_shell matsim_core padview_core)
  target_compile_definitions(matd_analysis_test PRIVATE MAT_HAVE_PADVIEW)
else()
  mat_add_gtest(matd_analysis_test SOURCES unit/matd_analysis_test.cpp LIBS matd_shell matsim_core)
endif()
# ... and as a process: a tapped segment of a matsim trot.
mat_add_gtest(matd_ride_test SOURCES e2e/matd_ride_test.cpp LIBS matd_test_harness TIMEOUT 300)
add_dependencies(matd_ride_test matd padstream portscout matsim)
mat_add_gtest(matd_api_test SOURCES e2e/matd_api_test.cpp LIBS matd_test_harness TIMEOUT 120)
mat_add_gtest(matd_control_test SOURCES e2e/matd_control_test.cpp LIBS matd_test_harness TIMEOUT 300)
mat_add_gtest(matd_state_test SOURCES e2e/matd_state_test.cpp LIBS matd_test_harness TIMEOUT 300)
mat_add_gtest(matd_hotplug_test SOURCES e2e/matd_hotplug_test.cpp LIBS matd_test_harness
              TIMEOUT 300)
mat_add_gtest(matd_service_test SOURCES e2e/matd_service_test.cpp LIBS matd_test_harness
              TIMEOUT 300)
mat_add_gtest(matd_fitting_test SOURCES e2e/matd_fitting_test.cpp LIBS matd_test_harness matd_shell
              TIMEOUT 300)
mat_add_gtest(matd_tls_test SOURCES e2e/matd_tls_test.cpp LIBS matd_test_harness TIMEOUT 300)
if(TARGET PkgConfig::MOSQUITTO)
  # matd on a real broker: the test starts Debian's mosquitto itself.
  add_library(mqtt_test_broker STATIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e/mqtt_broker.cpp)
  target_link_libraries(mqtt_test_broker PUBLIC mat_test_support PkgConfig::MOSQUITTO)
  target_include_directories(mqtt_test_broker PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/e2e)
  mat_add_gtest(matd_mqtt_test SOURCES e2e/matd_mqtt_test.cpp
                LIBS matd_test_harness mqtt_test_broker TIMEOUT 300)
  add_dependencies(matd_mqtt_test matd padstream portscout matsim)
endif()
mat_add_gtest(matd_probe_test SOURCES e2e/matd_probe_test.cpp LIBS matd_test_harness TIMEOUT 300)
# Cases that mostly wait for a probe to give up: slow, and run once, in the plain build only
# (scripts/test.sh).
mat_add_gtest(matd_probe_slow_test SOURCES e2e/matd_probe_slow_test.cpp LIBS matd_test_harness
              LABELS slow_once TIMEOUT 300)
foreach(t matd_hotplug_test matd_service_test matd_fitting_test matd_api_test matd_control_test
          matd_state_test matd_probe_test matd_probe_slow_test matd_tls_test)
  add_dependencies(${t} matd padstream portscout matsim)
endforeach()
if(TARGET padview)
  add_dependencies(matd_control_test padview)
endif()
