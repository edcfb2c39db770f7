# Builds the web application into OUT_DIR: `npm ci` first when its packages are missing (a
# fresh clone), then `vite build` with the build settings of the SETTINGS file (NAME=value
# lines; an empty value leaves the shipped one) in its environment.
if(DEFINED SETTINGS)
  file(STRINGS ${SETTINGS} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Z_]+)=(.+)$")
      set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
execute_process(COMMAND ${NPX} vite build --logLevel warn --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed in ${FRONTEND_DIR}")
endif()
