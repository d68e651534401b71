# The traffic pane over a 5,000,000-line view, painted by the pane itself and,
# for comparison, by Qt Charts (only when it is installed).
if(TARGET qrlog_app)
  add_executable(bench_traffic ${CMAKE_CURRENT_LIST_DIR}/bench_traffic.cpp)
  target_link_libraries(bench_traffic PRIVATE qrlog_app benchmark::benchmark)
  find_package(Qt6 QUIET COMPONENTS Charts)
  if(TARGET Qt6::Charts)
    add_executable(bench_traffic_charts ${CMAKE_CURRENT_LIST_DIR}/bench_traffic_charts.cpp)
    target_link_libraries(bench_traffic_charts PRIVATE qrlog_model Qt6::Charts benchmark::benchmark)
  endif()
endif()
