if(TARGET qrlog_model)
  add_executable(bench_load ${CMAKE_CURRENT_LIST_DIR}/bench_load.cpp)
  target_link_libraries(bench_load PRIVATE qrlog_model)
endif()

if(TARGET qrlog_model)
  add_executable(bench_range_search ${CMAKE_CURRENT_LIST_DIR}/bench_range_search.cpp)
  target_link_libraries(bench_range_search PRIVATE qrlog_model)
endif()
