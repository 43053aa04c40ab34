# Every script of the page is valid JavaScript as it stands in the repository: each is parsed as
# a module by `node --check` (the file on standard input, which Node 18 and 20 both read as a
# module with --input-type=module). Run as cmake -DNODE=... -DPAGE_DIR=... -P this file.
file(GLOB scripts LIST_DIRECTORIES false "${PAGE_DIR}/*.js")
list(LENGTH scripts count)
if(count EQUAL 0)
  message(FATAL_ERROR "no page scripts under ${PAGE_DIR}")
endif()
set(failed)
foreach(script ${scripts})
  execute_process(COMMAND ${NODE} --check --input-type=module
    INPUT_FILE ${script} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    get_filename_component(name ${script} NAME)
    message("${name} does not parse as a module:\n${err}")
    list(APPEND failed ${name})
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "page scripts that are not valid modules: ${failed}")
endif()
message("${count} page scripts parse as modules")
