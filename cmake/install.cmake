# Installing Satchel like any Linux program, and its Debian package.
#
#   bin/                      satchel, mkbbs, hxprot
#   lib/satchel/              the archiver front ends (pkzip, pkunzip, lha, arj,
#                             pak) with archiver-lib.sh, and hxprot, a link to
#                             ../../bin/hxprot
#   share/man/man1/           satchel.1, hxprot.1, mkbbs.1 (compressed)
#   share/doc/satchel/        copyright (Debian's machine-readable form), the
#                             package's changelog and the README, the
#                             sysop's guide to setting the door up
#                             (compressed)
#
# The front ends never go into bin/: Debian's own arj and lha have the same
# names, and a front end there would shadow the real program for every user.
# The door puts lib/satchel first on its children's PATH itself (see
# platform/helper_dirs.h); hxprot is linked there so that the door's children
# find the driver of the same installation first.
#
# The build tree has the same shape where it matters: the door is
# build/app/satchel, so its helper directory is build/lib/satchel, filled
# with links to the front ends in the sources and to the built hxprot. The
# tests and the demo run the door from the build tree without touching PATH.

set(satchel_front_ends pkzip pkunzip lha arj pak)
set(satchel_archivers_src ${PROJECT_SOURCE_DIR}/tools/archivers)

# The build tree's helper directory, beside the built door.
set(satchel_build_helpers "$<TARGET_FILE_DIR:satchel>/../${SATCHEL_HELPER_SUBDIR}")
set(satchel_link_commands)
foreach(name ${satchel_front_ends} archiver-lib.sh)
  list(APPEND satchel_link_commands
       COMMAND ${CMAKE_COMMAND} -E create_symlink ${satchel_archivers_src}/${name}
               ${satchel_build_helpers}/${name})
endforeach()
add_custom_target(satchel_helpers ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${satchel_build_helpers}
  ${satchel_link_commands}
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:hxprot> ${satchel_build_helpers}/hxprot
  COMMENT "Linking the door's helpers into its helper directory"
  VERBATIM)
add_dependencies(satchel_helpers hxprot)
# Building the door builds what it runs.
add_dependencies(satchel satchel_helpers)

# Manual pages with the project's version filled in, compressed as Debian
# keeps them (-n: no name or time stamp, so the same page gives the same
# bytes).
set(satchel_man_pages satchel hxprot mkbbs)
set(satchel_man_outputs)
foreach(page ${satchel_man_pages})
  set(src ${PROJECT_BINARY_DIR}/man/${page}.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1 ${src} @ONLY)
  set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${src} ${out}
    DEPENDS ${src}
    VERBATIM)
  list(APPEND satchel_man_outputs ${out})
endforeach()
add_custom_target(satchel_man ALL DEPENDS ${satchel_man_outputs})

# The package's documents: the copyright file, the README and the changelog, whose
# first entry names this version. The version has no Debian revision (the
# package is built from this tree itself), so Debian calls the package
# native and its changelog changelog.gz.
set(SATCHEL_DEB_VERSION ${PROJECT_VERSION})
set(satchel_changelog ${PROJECT_BINARY_DIR}/packaging/changelog)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${satchel_changelog} @ONLY)
add_custom_command(OUTPUT ${satchel_changelog}.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$1.gz\"" sh ${satchel_changelog}
  DEPENDS ${satchel_changelog}
  VERBATIM)
set(satchel_readme ${PROJECT_BINARY_DIR}/packaging/README.md)
add_custom_command(OUTPUT ${satchel_readme}.gz
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/README.md ${satchel_readme}.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/README.md
  VERBATIM)
add_custom_target(satchel_doc ALL DEPENDS ${satchel_changelog}.gz ${satchel_readme}.gz)

install(TARGETS satchel mkbbs hxprot RUNTIME DESTINATION bin)
list(TRANSFORM satchel_front_ends PREPEND ${satchel_archivers_src}/ OUTPUT_VARIABLE satchel_front_end_files)
install(PROGRAMS ${satchel_front_end_files} DESTINATION ${SATCHEL_HELPER_SUBDIR})
# Sourced by the front ends, never run.
install(FILES ${satchel_archivers_src}/archiver-lib.sh DESTINATION ${SATCHEL_HELPER_SUBDIR})
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SATCHEL_HELPER_SUBDIR}\")
  message(STATUS \"Installing: \${dir}/hxprot -> ../../bin/hxprot\")
  file(REMOVE \"\${dir}/hxprot\")
  file(CREATE_LINK ../../bin/hxprot \"\${dir}/hxprot\" SYMBOLIC)
")
install(FILES ${satchel_man_outputs} DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${satchel_changelog}.gz ${satchel_readme}.gz
  DESTINATION share/doc/satchel)

# The Debian package: scripts/package.sh builds it with cpack.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME satchel)
set(CPACK_PACKAGE_VERSION ${SATCHEL_DEB_VERSION})
set(CPACK_PACKAGE_CONTACT "Satchel maintainers <satchel@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QWK offline-mail door for the Harbor BBS")
set(CPACK_PACKAGE_DESCRIPTION
    "Satchel lets a caller of a Harbor bulletin board download the new mail of his
chosen conferences as a QWK packet and upload a REP packet of replies, which
it posts into the BBS's own message base while other nodes work on the same
files. It runs on the BBS's serial lines, sockets or standard input and output,
with lrzsz for the transfers and the Linux archivers behind its own front ends.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# What the door runs. lhasa unpacks LHA reply packets; packing an LHA packet
# takes jlha (jlha-utils), which brings in a Java runtime, so it is only
# recommended: without it a caller's LHA download fails with the front end's
# message and every other archiver works.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lrzsz, zip, unzip, arj, lhasa, arc")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jlha-utils")
# Only what the install rules above name goes into the package.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};Satchel;ALL;/")
include(CPack)

# Every manual page renders without a warning.
if(SATCHEL_TESTS)
  foreach(page ${satchel_man_pages})
    add_test(NAME man_page_${page}
             COMMAND sh -c "out=$(groff -ww -man -z \"$1\" 2>&1) && [ -z \"$out\" ] && exit 0; echo \"$out\"; exit 1"
                     sh ${PROJECT_BINARY_DIR}/man/${page}.1)
  endforeach()
endif()
