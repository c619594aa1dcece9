# ov_python_sanitizer_env(<var>): appends to <var> the environment that
# Debian's interpreter needs to load this build's modules when they are
# built with the sanitizers (OV_SANITIZE), and nothing otherwise. The
# interpreter is not built with them: their runtimes are loaded first, and
# every allocation goes through malloc so that LeakSanitizer sees the
# extension's and the modules' leaks.
function(ov_python_sanitizer_env var)
  if(NOT OV_SANITIZE)
    return()
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
    OUTPUT_VARIABLE _ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${var} ${${var}} "LD_PRELOAD=${_asan}:${_ubsan}" "ASAN_OPTIONS=detect_leaks=1" "PYTHONMALLOC=malloc"
      PARENT_SCOPE)
endfunction()
