# Fails when a lower floor includes a higher one. Floors, lowest first:
# runtime/ and platform/ (each only itself), CommonLibraries/, common/, desktop/.
#
#   cmake -DROOT=<source dir> -P CheckLayering.cmake

set(allowed_runtime "runtime")
set(allowed_platform "platform")
set(allowed_CommonLibraries "runtime|CommonLibraries")
set(allowed_common "runtime|CommonLibraries|common")

set(faults "")
foreach(floor runtime platform CommonLibraries common)
  file(GLOB_RECURSE sources "${ROOT}/${floor}/*.hpp" "${ROOT}/${floor}/*.cpp" "${ROOT}/${floor}/*.h")
  foreach(source ${sources})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
      # Only project paths name a floor; a bare file name is a neighbour.
      if(included MATCHES "^(runtime|platform|CommonLibraries|common|desktop)/"
         AND NOT included MATCHES "^(${allowed_${floor}})/")
        file(RELATIVE_PATH where "${ROOT}" "${source}")
        string(APPEND faults "  ${where} includes ${included}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Lower floors include higher ones:\n${faults}")
endif()
