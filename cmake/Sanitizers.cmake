# KESTROVA_SANITIZER: "" (none), "address" (ASan + UBSan) or "thread" (TSan).
set(KESTROVA_SANITIZER "" CACHE STRING "Sanitizer build: address, thread or empty")
set_property(CACHE KESTROVA_SANITIZER PROPERTY STRINGS "" address thread)

if(KESTROVA_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KESTROVA_SANITIZER STREQUAL "thread")
  # Asio's reference counts use std::atomic_thread_fence, which TSan cannot
  # see (sanitizers/tsan.supp says why that is safe); g++ warns about it in
  # every file that includes Asio.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT KESTROVA_SANITIZER STREQUAL "")
  message(FATAL_ERROR "Unknown KESTROVA_SANITIZER '${KESTROVA_SANITIZER}'")
endif()
