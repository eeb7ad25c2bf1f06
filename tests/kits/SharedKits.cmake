# Pieces the tests share with the benchmark, so they are built whether or not the tests are:
# starting helper programs, recording the test sink's monitor, matching what was heard
# against a reference and measuring its starts and ends (TransitionMeter). Included from the top, before the benchmark.
add_library(kelto_spawn_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/Spawn.cpp)

add_library(kelto_signal_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/PulseCapture.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/SignalMatch.cpp
                                    ${CMAKE_CURRENT_LIST_DIR}/TransitionMeter.cpp)
target_link_libraries(kelto_signal_kit PUBLIC kelto_spawn_kit)

# Times the player's GUI thread from outside: MPRIS property reads on the session bus.
add_library(kelto_gui_probe_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/GuiStallProbe.cpp)
target_link_libraries(kelto_gui_probe_kit PUBLIC Qt6::DBus)
