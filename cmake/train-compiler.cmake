# Compiles PROGRAMS with the counting COMPILER, as the command is used (plain, and with a
# listing and a map), so that PROFILE holds the counts of those compilations alone; then
# marks the profile done. Run by the build with cmake -P. Each of PROFILE_FILES must be there
# after it: the optimised build would not find counts under another name, and says nothing.
file(GLOB stale ${PROFILE}/*.gcda)
if(stale)
  file(REMOVE ${stale})
endif()
set(work ${PROFILE}/work)
file(MAKE_DIRECTORY ${work})
foreach(program IN LISTS PROGRAMS)
  foreach(options IN ITEMS "-q" "-q;-l;${work}/out.lst;-m;${work}/out.map")
    execute_process(COMMAND ${COMPILER} ${options} ${program} ${work}/out.com
                    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "The counting compiler failed on ${program} (${status}); "
                          "configure with -DVELMOR_PGO=OFF to build without a profile")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${work})
foreach(counts IN LISTS PROFILE_FILES)
  if(NOT EXISTS "${PROFILE}/${counts}")
    message(FATAL_ERROR "The training left no ${PROFILE}/${counts}; "
                        "configure with -DVELMOR_PGO=OFF to build without a profile")
  endif()
endforeach()
file(TOUCH ${PROFILE}/trained)
