# Build options shared by every target of ours: language level, warnings as
# errors and, when asked for, sanitizers. Linked PRIVATE (build tree only), so
# nothing of it leaks into what downstream projects see.
add_library(orva_options INTERFACE)
target_compile_features(orva_options INTERFACE cxx_std_17)
target_compile_options(orva_options INTERFACE -Wall -Wextra -Werror)
if(ORVA_UNSIGNED_CHAR)
  target_compile_options(orva_options INTERFACE -funsigned-char)
endif()
if(ORVA_SANITIZERS)
  target_compile_options(orva_options INTERFACE -fsanitize=${ORVA_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(orva_options INTERFACE -fsanitize=${ORVA_SANITIZERS})
endif()

# Adds our options to a target without exporting them.
function(orva_use_options target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:orva_options>)
endfunction()
