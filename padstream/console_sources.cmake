# The operator console's sources, built into padstream_core.
set(PADSTREAM_CONSOLE_SOURCES console.cpp console_core.cpp interact.cpp)
