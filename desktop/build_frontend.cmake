# Builds the web application into OUT_DIR: `npm ci` first when its packages are missing (a
# fresh clone), then `vite build` with the market mode MARKET_MODE ("astock" or "all").
if(NOT EXISTS ${FRONTEND_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND_DIR}")
  endif()
endif()
set(ENV{VITE_MARKET_MODE} "${MARKET_MODE}")
execute_process(COMMAND ${NPX} vite build --logLevel warn --outDir ${OUT_DIR} --emptyOutDir
                WORKING_DIRECTORY ${FRONTEND_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed in ${FRONTEND_DIR}")
endif()
