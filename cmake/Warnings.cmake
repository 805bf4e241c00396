# One place for the warning flags of every target of the project. Each library, test and
# program links vantrel_warnings PRIVATE; the flags do not reach the users of a library.
#   -Wshadow              a local or member hidden by another of the same name
#   -Wnon-virtual-dtor    a class with virtual functions deleted through a base pointer
#   -Wformat=2            printf-style calls (the logger is marked) with non-literal formats
#   -Wmissing-declarations a non-static function with no declaration in a header (belongs
#                          in an anonymous namespace)
#   -Wold-style-cast      C casts hide what a conversion does
# VANTREL_WERROR makes every warning an error; scripts/test (and with it CI) turns it on.
option(VANTREL_WERROR "Treat compiler warnings as errors" OFF)

add_library(vantrel_warnings INTERFACE)
target_compile_options(vantrel_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wformat=2 -Wmissing-declarations
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast>
  $<$<BOOL:${VANTREL_WERROR}>:-Werror>)
