# cmake -DOBJCOPY=... -DNM=... -DINPUT=all.o -DOUTPUT=lib.o -P localize_names.cmake
# The static library's one object with the zel_eep_* names alone global:
# every other defined name is made local. A name the compiler made unique
# for the whole process (an inline function's static data) is made weak
# first, which objcopy can then make local; undefined names stay as they
# are, so that the program's link still takes them from its libraries.
execute_process(COMMAND ${NM} --defined-only ${INPUT} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "[^\n]* u [^\n]*" unique "${symbols}")
list(TRANSFORM unique REPLACE "^.* u " "")
set(weaken)
foreach(name IN LISTS unique)
  list(APPEND weaken --weaken-symbol=${name})
endforeach()
# Two passes: objcopy weakens after it localizes.
execute_process(COMMAND ${OBJCOPY} ${weaken} ${INPUT} ${OUTPUT}.weak COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OBJCOPY} --wildcard --keep-global-symbol=zel_eep_* ${OUTPUT}.weak ${OUTPUT}
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUTPUT}.weak)
