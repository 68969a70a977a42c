# The receiver's layers and its surface, checked by their includes at every build of its libraries (cmake
# -P, with SOURCE_DIR the project's root): the separate libraries keep a layer from linking upwards, but a
# header included from above would still compile, so the includes themselves are read here. The tool, the
# Python module and the scenario runner take the receiver through its two public headers only.

# A folder, the reader/ headers its files may include (a regular expression), and the same in words.
set(rules
    "reader/decode" "^reader/decode/" "reader/decode/"
    "reader/input" "^reader/(decode/|input/|cores\\.h$)" "reader/decode/, reader/input/ and reader/cores.h"
    "reader/encode" "^reader/(decode/|encode/|cores\\.h$)" "reader/decode/, reader/encode/ and reader/cores.h"
    "reader" "^reader/(decode/|input/|encode/|[a-z_]+\\.h$)" "anything in reader/ but reader/tool/"
    "reader/tool" "^reader/(tool/|reader\\.h$|export\\.h$)" "reader/tool/ and the public headers, reader/reader.h and reader/export.h"
    "python" "^reader/(reader|export)\\.h$" "the public headers, reader/reader.h and reader/export.h"
    "runner" "^reader/(reader|export)\\.h$" "the public headers, reader/reader.h and reader/export.h")

set(faults "")
# A folder of the receiver without a rule would go unchecked: each must be listed above.
file(GLOB children LIST_DIRECTORIES true "${SOURCE_DIR}/reader/*")
foreach(child IN LISTS children)
  if(IS_DIRECTORY "${child}")
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${child}")
    list(FIND rules "${name}" found)
    if(found EQUAL -1)
      string(APPEND faults "\n  ${name}/ has no rule of its layers in cmake/reader_layers.cmake")
    endif()
  endif()
endforeach()
list(LENGTH rules count)
math(EXPR last "${count} - 1")
foreach(index RANGE 0 ${last} 3)
  math(EXPR next "${index} + 1")
  math(EXPR third "${index} + 2")
  list(GET rules ${index} folder)
  list(GET rules ${next} allowed)
  list(GET rules ${third} words)
  # The receiver's folders each have a rule of their own; the callers' are read down to their last subfolder.
  if(folder MATCHES "^reader")
    file(GLOB sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  else()
    file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  endif()
  foreach(source IN LISTS sources)
    # "reader/..." and <reader/...> alike: the include path finds both.
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]reader/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
      if(NOT header MATCHES "${allowed}")
        file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
        string(APPEND faults "\n  ${name} includes ${header}: ${folder}/ may include only ${words}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "an include reaches past a layer of the receiver or its public headers, or a folder has no "
                      "rule:${faults}")
endif()
