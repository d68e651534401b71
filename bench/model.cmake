if(TARGET qrlog_model)
  add_executable(bench_load ${CMAKE_CURRENT_LIST_DIR}/bench_load.cpp)
  target_link_libraries(bench_load PRIVATE qrlog_model)
endif()
