# cmake -DDEBS=DIR -DCONFIG=CPackConfig.cmake -P build_packages.cmake: both packages,
# fresh, into DIR.
file(REMOVE_RECURSE ${DEBS})
execute_process(COMMAND cpack --config ${CONFIG} -B ${DEBS} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()
