# Compiler and linker settings shared by every target.

add_compile_options(-Wall -Wextra -Wpedantic)
# Designated initialisers that leave the other members at their defaults are the house style.
add_compile_options(-Wno-missing-field-initializers)
if(VEMLAR_WERROR)
  add_compile_options(-Werror)
endif()

# Crash reports quote source locations; they should not quote the builder's folders.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(VEMLAR_SANITIZE)
  add_compile_options(-fsanitize=${VEMLAR_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VEMLAR_SANITIZE})
  # WebKit has no type information, and calls our copies of the templates that we both use.
  add_compile_options(-fno-sanitize=vptr)
  # clang 14 cannot compile a coroutine with this one check on.
  add_compile_options($<$<CXX_COMPILER_ID:Clang>:-fno-sanitize=function>)
endif()
if(VEMLAR_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()
# Not mold: Debian's 1.10 can misplace the read-only-after-relocation segment next to a tiny
# thread-local section, and the program then fails to load ("cannot apply additional memory
# protection after relocation").
