# Run by CPack in its staging folder before it packs: the install rules have
# stripped the programs; what the compiler noted in them goes too. The crash
# report names qrlog's functions from lib/qrlog/qrlog.map.
file(GLOB _programs "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program IN LISTS _programs)
  execute_process(COMMAND ${CPACK_QRLOG_STRIP} --strip-all --remove-section=.comment ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
