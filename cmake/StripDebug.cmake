# Run by CPack in its staging folder before it packs: takes the debug
# information out of the programs. The symbol table stays, so that a crash
# report names the functions.
file(GLOB _programs "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/*")
foreach(program IN LISTS _programs)
  execute_process(COMMAND ${CPACK_QRLOG_STRIP} --strip-debug --remove-section=.comment ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
