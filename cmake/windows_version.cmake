# qlmrdl_version_resource(TARGET DESCRIPTION): gives a Windows program its version block
# (file and product version from the project, the description Explorer shows).
function(qlmrdl_version_resource target description)
  set(versionDescription "${description}")
  set(versionInternalName "${target}")
  get_target_property(outputName ${target} OUTPUT_NAME)
  if(NOT outputName)
    set(outputName ${target})
  endif()
  set(versionFileName "${outputName}.exe")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/version-${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
