add_executable(bench_follow ${CMAKE_CURRENT_LIST_DIR}/bench_follow.cpp)
target_link_libraries(bench_follow PRIVATE qrlog_logformats Threads::Threads)
