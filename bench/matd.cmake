# matd end to end (needs the test harness: tests built too).
if(TARGET matd AND TARGET matd_test_harness)
  add_executable(matd_e2e ${CMAKE_CURRENT_SOURCE_DIR}/matd_e2e.cpp)
  target_link_libraries(matd_e2e PRIVATE matd_test_harness)
  target_include_directories(matd_e2e PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  add_dependencies(matd_e2e matd padstream portscout matsim)
  # From plug to first image: 1, 4 and 8 mats at once, with and without a silent device.
  add_executable(matd_plug ${CMAKE_CURRENT_SOURCE_DIR}/matd_plug.cpp)
  target_link_libraries(matd_plug PRIVATE matd_test_harness)
  target_include_directories(matd_plug PRIVATE ${CMAKE_SOURCE_DIR}/tests/e2e)
  add_dependencies(matd_plug matd padstream portscout matsim)
  # N boards x 2 mats -> one mosquitto -> a fleet matd with clients (docs/mqtt.md).
  if(TARGET mqtt_test_broker)
    add_executable(mqtt_fleet ${CMAKE_CURRENT_SOURCE_DIR}/mqtt_fleet.cpp)
    target_link_libraries(mqtt_fleet PRIVATE matd_test_harness mqtt_test_broker)
    add_dependencies(mqtt_fleet matd)
  endif()
endif()
