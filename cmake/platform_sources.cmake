# The platform layer's sources, listed once for everything that compiles
# them: the contract's common part and one backend per target.
#   QUARN_PLATFORM_NET_SOURCES  sockets, threads and clock: what a program
#                               that speaks to the library over the network
#                               needs (quarn-term, the test terminals)
#   QUARN_PLATFORM_SOURCES      all of it, notifications, the module hold
#                               and the wait sets too: what the library
#                               takes
# Absolute paths, so that any folder's targets can take them.
if(WIN32)
  set(QUARN_PLATFORM_BACKEND win32)
  set(quarn_platform_window notify)
else()
  set(QUARN_PLATFORM_BACKEND posix)
  set(quarn_platform_window message_window)
endif()

set(QUARN_PLATFORM_NET_SOURCES ${CMAKE_SOURCE_DIR}/platform/common.cpp)
foreach(part sockets threads clock)
  list(APPEND QUARN_PLATFORM_NET_SOURCES ${CMAKE_SOURCE_DIR}/platform/${QUARN_PLATFORM_BACKEND}/${part}.cpp)
endforeach()

set(QUARN_PLATFORM_SOURCES ${QUARN_PLATFORM_NET_SOURCES})
foreach(part ${quarn_platform_window} udp_notify module_hold wait_set)
  list(APPEND QUARN_PLATFORM_SOURCES ${CMAKE_SOURCE_DIR}/platform/${QUARN_PLATFORM_BACKEND}/${part}.cpp)
endforeach()
