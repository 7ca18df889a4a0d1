# qvs_include_root(<target> <scope> <base> <entry>...): gives <target> an include root in the build
# tree that holds links to just the named entries (folders or files) of <base>. Whatever is not
# linked cannot be included, so a layer that reaches upward fails to build.
function(qvs_include_root target scope base)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry ${ARGN})
    get_filename_component(name ${entry} NAME)
    file(CREATE_LINK ${base}/${entry} ${root}/${name} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
