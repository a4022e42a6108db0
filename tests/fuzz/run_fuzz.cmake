# Runs one fuzz target for SECONDS over a fresh copy (WORK) of its seed corpus
# (SEEDS), so that what it finds goes into the build directory, never into
# the repository. Any finding fails; its input is saved as
# <ARTIFACTS>crash-<sha1> (or leak-, timeout-, oom-).
file(REMOVE_RECURSE ${WORK})
file(COPY ${SEEDS}/ DESTINATION ${WORK})
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
          -artifact_prefix=${ARTIFACTS} ${WORK}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found a fault (exit status ${rc}); the input is in ${ARTIFACTS}*")
endif()
