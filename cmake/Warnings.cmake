# One place for the warning flags of every target of the project.
add_library(vantrel_warnings INTERFACE)
target_compile_options(vantrel_warnings INTERFACE -Wall -Wextra)
if(DEFINED ENV{CI})
  target_compile_options(vantrel_warnings INTERFACE -Werror)
endif()
