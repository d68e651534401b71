add_executable(bench_collate ${CMAKE_CURRENT_LIST_DIR}/bench_collate.cpp)
target_link_libraries(bench_collate PRIVATE qrlog_platform benchmark::benchmark benchmark::benchmark_main)

add_executable(bench_domain ${CMAKE_CURRENT_LIST_DIR}/bench_domain.cpp)
target_link_libraries(bench_domain PRIVATE qrlog_platform)

add_executable(bench_regex ${CMAKE_CURRENT_LIST_DIR}/bench_regex.cpp)
target_link_libraries(bench_regex PRIVATE qrlog_platform Threads::Threads)
