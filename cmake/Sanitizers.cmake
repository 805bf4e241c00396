# VANTREL_SANITIZE=address: AddressSanitizer and UndefinedBehaviorSanitizer.
# VANTREL_SANITIZE=thread:  ThreadSanitizer.
if(VANTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTREL_SANITIZE STREQUAL "thread")
  # -Wno-tsan: GCC warns that ThreadSanitizer does not model the fences inside Asio.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTREL_SANITIZE must be '', 'address' or 'thread'")
endif()
