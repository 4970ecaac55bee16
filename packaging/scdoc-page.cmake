# Builds one manual page: scdoc source in, gzip'd roff out. With CTL set, the page's
# "@OPTIONS_AND_COMMANDS@" line is first replaced by what that pelmarikctl prints for
# "--generate man", so the page lists exactly the commands the program has.
# -DSCDOC= -DGZIP= -DINPUT= -DOUTPUT= [-DCTL=]
file(READ ${INPUT} source)
if(CTL)
  execute_process(COMMAND ${CTL} --generate man OUTPUT_VARIABLE generated RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CTL} --generate man failed (${status})")
  endif()
  string(REPLACE "@OPTIONS_AND_COMMANDS@\n" "${generated}" source "${source}")
endif()
get_filename_component(folder ${OUTPUT} DIRECTORY)
get_filename_component(name ${OUTPUT} NAME_WLE)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${folder}/${name}.scd "${source}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${folder}/${name}.scd OUTPUT_FILE ${folder}/${name} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "scdoc rejected ${INPUT} (${status})")
endif()
# -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND ${GZIP} -9n -c ${folder}/${name} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${folder}/${name}")
endif()
