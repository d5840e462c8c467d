# SPDX-License-Identifier: MIT
# Applies the sanitizer chosen in NRX_SANITIZE to every target of the build.
if(NRX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(NRX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT NRX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "NRX_SANITIZE must be empty, 'address' or 'thread', not '${NRX_SANITIZE}'")
endif()
