# Benchmarks of the user-interface toolkit; they need the Qt build.
if(TARGET qrlog_win)
  add_executable(bench_win ${CMAKE_CURRENT_LIST_DIR}/bench_win.cpp)
  target_link_libraries(bench_win PRIVATE qrlog_win benchmark::benchmark)
  if(TARGET qrlog_logformats)
    add_executable(bench_win_pump ${CMAKE_CURRENT_LIST_DIR}/bench_win_pump.cpp)
    target_link_libraries(bench_win_pump PRIVATE qrlog_win qrlog_logformats benchmark::benchmark)
  endif()
endif()
