# The parts of the simulated host that build on every platform, relative to sim/: the Linux library
# (sim/CMakeLists.txt) and the stand-in ScriptHookV.dll (windows/CMakeLists.txt) add their platform's
# loader and console capture to these.
set(TRUCKCAST_SIM_SOURCES exports.cpp host.cpp natives.cpp world.cpp screen.cpp scenario.cpp hostile.cpp)
