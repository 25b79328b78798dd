# VT_SANITIZE=address builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# VT_SANITIZE=thread with ThreadSanitizer. Applied to every target of the build.
set(VT_SANITIZE "" CACHE STRING "address, thread or empty")
if(VT_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VT_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # The end-to-end tests leave out their timing-bound audio checks under its slowdown.
  add_compile_definitions(VT_THREAD_SANITIZER=1)
  add_link_options(-fsanitize=thread)
elseif(NOT VT_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VT_SANITIZE must be address, thread or empty")
endif()
