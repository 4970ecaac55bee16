# Writes what "pelmarikctl --generate WHAT" prints to OUTPUT (a shell completion).
# -DCTL= -DWHAT= -DOUTPUT=
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${CTL} --generate ${WHAT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${CTL} --generate ${WHAT} failed (${status})")
endif()
