# Fails when a lower floor includes a higher one. Floors, lowest first:
# runtime/ and platform/ (each only itself), CommonLibraries/, common/, desktop/;
# desktop/usb/ never includes desktop/network/; and desktop/app/, the program
# itself, stands above every other room of desktop/.
#
#   cmake -DROOT=<source dir> -P CheckLayering.cmake

set(allowed_runtime "runtime|platform/posix")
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

# Adds to `faults` every include of `sources` that names a path matching `forbidden`.
function(forbid_includes forbidden)
  foreach(source ${ARGN})
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${forbidden}")
    foreach(line ${includes})
      file(RELATIVE_PATH where "${ROOT}" "${source}")
      string(APPEND faults "  ${where}: ${line}\n")
    endforeach()
  endforeach()
  set(faults "${faults}" PARENT_SCOPE)
endfunction()

# Within desktop/: the USB routes reach the registry through its own type,
# never through the network route.
file(GLOB_RECURSE sources "${ROOT}/desktop/usb/*.hpp" "${ROOT}/desktop/usb/*.cpp")
forbid_includes("desktop/network/" ${sources})

# desktop/app/ is included from nowhere but itself: the entry point and its tests.
file(GLOB_RECURSE sources "${ROOT}/*.hpp" "${ROOT}/*.cpp" "${ROOT}/*.h")
list(FILTER sources EXCLUDE REGEX "^${ROOT}/(desktop/app|build)/")
forbid_includes("desktop/app/" ${sources})

if(faults)
  message(FATAL_ERROR "Includes that break the layering:\n${faults}")
endif()
