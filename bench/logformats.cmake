add_executable(gen_logs ${CMAKE_CURRENT_LIST_DIR}/gen_logs.cpp)

add_executable(bench_readers ${CMAKE_CURRENT_LIST_DIR}/bench_readers.cpp)
target_link_libraries(bench_readers PRIVATE qrlog_logformats benchmark::benchmark benchmark::benchmark_main)

if(TARGET qrlog_model)
  add_executable(bench_compressed ${CMAKE_CURRENT_LIST_DIR}/bench_compressed.cpp)
  target_link_libraries(bench_compressed PRIVATE qrlog_model)
endif()
