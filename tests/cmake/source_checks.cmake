# The build's checks of the sources (cmake/reader_layers.cmake, cmake/python_public_api.cmake), each run
# on small trees that break one rule, so that a check that stops matching fails here instead of passing
# everything: cmake -DSCRATCH=dir -DCHECKS=path/cmake -P source_checks.cmake

# One case: a check, the files of its tree ("path|line" items, no semicolon in a line: it would split the
# list), and the words its refusal must hold, or "" when the tree is clean.
function(check_case name check files expected)
  set(tree "${SCRATCH}/${name}")
  file(REMOVE_RECURSE "${tree}")
  foreach(item IN LISTS files)
    string(FIND "${item}" "|" bar)
    string(SUBSTRING "${item}" 0 ${bar} path)
    math(EXPR start "${bar} + 1")
    string(SUBSTRING "${item}" ${start} -1 line)
    file(APPEND "${tree}/${path}" "${line}\n")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${CHECKS}/${check} RESULT_VARIABLE failed
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "" AND failed)
    message(SEND_ERROR "${name}: ${check} refused a clean tree: ${output}")
  elseif(NOT expected STREQUAL "" AND NOT failed)
    message(SEND_ERROR "${name}: ${check} let through what it must refuse (${expected})")
  elseif(NOT expected STREQUAL "")
    string(FIND "${output}" "${expected}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: ${check} refused, but without \"${expected}\": ${output}")
    endif()
  endif()
endfunction()

set(clean "reader/decode/a.h|#include \"reader/decode/b.h\"" "reader/input/c.cpp|#include \"reader/cores.h\""
          "reader/tool/main.cpp|#include \"reader/export.h\"" "python/p.cpp|#include <reader/reader.h>"
          "runner/sub/r.cpp|#include \"reader/reader.h\"")
check_case(layers_clean reader_layers.cmake "${clean}" "")
check_case(decode_reads_input reader_layers.cmake
           "${clean};reader/decode/d.cpp|  #  include \"reader/input/inputs.h\""
           "reader/decode/d.cpp includes reader/input/inputs.h")
check_case(tool_reads_the_pipeline reader_layers.cmake "${clean};reader/tool/t.cpp|#include \"reader/pipeline.h\""
           "reader/tool/t.cpp includes reader/pipeline.h")
check_case(python_subfolder reader_layers.cmake "${clean};python/sub/x.h|#include \"reader/pipeline.h\""
           "python/sub/x.h includes reader/pipeline.h")
check_case(runner_angle_brackets reader_layers.cmake "${clean};runner/r.cpp|#include <reader/decode/cells.h>"
           "runner/r.cpp includes reader/decode/cells.h")
check_case(folder_without_rule reader_layers.cmake "${clean};reader/extra/y.h|#include \"reader/reader.h\""
           "reader/extra/ has no rule")

check_case(public_api_clean python_public_api.cmake "python/a.cpp|PyObject* d = PyDict_New()  // my_PyThing is ours" "")
check_case(private_call python_public_api.cmake "python/a.cpp|PyObject* d = _PyDict_NewPresized(12)"
           "python/a.cpp: PyObject* d = _PyDict_NewPresized(12)")
check_case(private_type python_public_api.cmake "python/b.h|auto f = static_cast<_PyCFunctionFastWithKeywords>(g)"
           "python/b.h")
