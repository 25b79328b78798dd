# `cmake --install build --prefix PREFIX`: the programs, the core library and the codec plug-in folder in
# PREFIX/lib/velmar-tolvane, where each program finds the core library beside itself ($ORIGIN) and the
# monitor finds the channel's programs beside the core library; the administrator's commands are linked
# into PREFIX/bin.
set(VT_INSTALL_FOLDER lib/velmar-tolvane)
install(TARGETS VelmarTolvane VelmarTolvaneMon Skype skypectl
  RUNTIME DESTINATION ${VT_INSTALL_FOLDER})
install(TARGETS VelmarTolvaneCore LIBRARY DESTINATION ${VT_INSTALL_FOLDER})
# Codec plug-in libraries go here; a channel loads those of "codec" in its current folder.
install(DIRECTORY DESTINATION ${VT_INSTALL_FOLDER}/codec)
install(CODE "
  foreach(program VelmarTolvaneMon skypectl)
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(CREATE_LINK ../${VT_INSTALL_FOLDER}/\${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\" SYMBOLIC)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/\${program}\")
  endforeach()
")
