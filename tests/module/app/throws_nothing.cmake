# The module throws nothing of its own and calls nothing that throws on bad input (.at(), std::stoi, a
# string's position checks): its only ways into a throw are the library's allocation failures. Checked
# on the symbols it imports: cmake -DMODULE=path/truckcast.so -P throws_nothing.cmake
execute_process(COMMAND nm -D -C --undefined-only ${MODULE} OUTPUT_VARIABLE imports RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm could not read ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*(__cxa_throw|__cxa_rethrow|__cxa_allocate_exception|std::__throw_)[^\n]*" throwing "${imports}")
list(FILTER throwing EXCLUDE REGEX "__throw_(bad_alloc|length_error|bad_array_new_length)")
if(throwing)
  string(REPLACE ";" "\n" throwing "${throwing}")
  message(FATAL_ERROR "the module ${MODULE} imports ways to throw besides allocation failure:\n${throwing}")
endif()
