# The Python module uses CPython's public C API alone, checked at every build of it (cmake -P, with
# SOURCE_DIR the project's root): a name that starts with _Py is private to CPython, may change in any
# release and is gone from some, so the module would stop building or loading with a newer Python.
file(GLOB sources "${SOURCE_DIR}/python/*.h" "${SOURCE_DIR}/python/*.cpp")
set(faults "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "(^|[^A-Za-z0-9_])_Py[A-Za-z_]")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
    string(STRIP "${line}" line)
    string(APPEND faults "\n  ${name}: ${line}")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "the Python module names CPython's private API (_Py...), which a release may change; use the "
                      "public API:${faults}")
endif()
