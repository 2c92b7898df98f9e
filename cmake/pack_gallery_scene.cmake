# cmake -DKRU_PACK=<kru-pack> -DSCRIPT=<scene.kru> -DOUTPUT=<scene.pak> -P pack_gallery_scene.cmake
# Writes a gallery scene's package with kru-pack: the script's options stand in
# its one "// pack: <options>" line (none: the script alone), and the files they
# name are found beside the script (kru-pack runs in the script's folder).
file(STRINGS ${SCRIPT} lines REGEX "^// pack:")
list(LENGTH lines count)
if(count GREATER 1)
  message(FATAL_ERROR "${SCRIPT}: more than one \"// pack:\" line")
endif()
set(options)
if(count EQUAL 1)
  string(REGEX REPLACE "^// pack:[ \t]*" "" text "${lines}")
  separate_arguments(options UNIX_COMMAND "${text}")
endif()
get_filename_component(folder ${SCRIPT} DIRECTORY)
get_filename_component(outFolder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${outFolder})
execute_process(COMMAND ${KRU_PACK} -o ${OUTPUT} --script ${SCRIPT} ${options}
  WORKING_DIRECTORY ${folder} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "kru-pack failed (${result}) on ${SCRIPT} with: ${options}")
endif()
