if(TARGET qrlog_model)
  add_executable(bench_names ${CMAKE_CURRENT_LIST_DIR}/bench_names.cpp)
  target_link_libraries(bench_names PRIVATE qrlog_model benchmark::benchmark benchmark::benchmark_main)
endif()
