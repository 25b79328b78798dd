# `cmake --install build --prefix PREFIX`: the programs and the two libraries in PREFIX/lib/velmar-tolvane,
# where each program finds its libraries beside itself ($ORIGIN) and the monitor finds the channel's
# programs beside the base library; the administrator's commands are linked into PREFIX/bin. No codec
# plug-in is built (G.711 and GSM are built in), and a channel looks for plug-ins in "codec" of its own
# channel folder, so nothing is installed for them.
set(VT_INSTALL_FOLDER lib/velmar-tolvane)
install(TARGETS VelmarTolvane VelmarTolvaneMon Skype skypectl
  RUNTIME DESTINATION ${VT_INSTALL_FOLDER})
install(TARGETS VelmarTolvaneBase VelmarTolvaneCore LIBRARY DESTINATION ${VT_INSTALL_FOLDER})
install(CODE "
  foreach(program VelmarTolvaneMon skypectl)
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${VT_INSTALL_FOLDER}/\${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\")
  endforeach()
")
