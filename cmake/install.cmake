# cmake --install and cpack -G DEB: the two tools, their man pages, the manual and the examples
# and the editor files, where Debian keeps each kind of file.
include(GNUInstallDirs)

install(TARGETS velmor velmor-run velmor-lsp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages name the installed docs, examples and editor files where this installation
# puts them (/usr for the package, /usr/local or --prefix for cmake --install), so they are
# made when installing. Debian keeps man pages compressed.
find_program(VELMOR_GZIP gzip REQUIRED)
foreach(page velmor velmor-run velmor-lsp)
  set(made ${PROJECT_BINARY_DIR}/man/${page}.1)
  install(CODE "
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    set(VELMOR_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
    set(VELMOR_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    foreach(dir VELMOR_DOCDIR VELMOR_DATADIR)
      if(NOT IS_ABSOLUTE \"\${\${dir}}\")
        set(\${dir} \"\${CMAKE_INSTALL_PREFIX}/\${\${dir}}\")
      endif()
    endforeach()
    configure_file(\"${PROJECT_SOURCE_DIR}/man/${page}.1.in\" \"${made}\" @ONLY)
    execute_process(COMMAND \"${VELMOR_GZIP}\" -9nkf \"${made}\" COMMAND_ERROR_IS_FATAL ANY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\"
         TYPE FILE FILES \"${made}.gz\")
  ")
endforeach()

# README's links to docs/ and examples/ hold in the installed copy too.
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence of the project and the notices of the parts that come from elsewhere, where
# Debian looks for them.
install(FILES cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Vim reads /usr/share/vim/vimfiles on Debian; the VS Code extension is installed as its .vsix
# (editors/CMakeLists.txt), and the TextMate grammar alone for other editors that read one.
install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles)
# Neovim on Debian reads /usr/share/nvim/site instead, and takes the same files.
install(DIRECTORY editors/vim/ DESTINATION ${CMAKE_INSTALL_DATADIR}/nvim/site)
install(FILES editors/vscode/syntaxes/velmor.tmLanguage.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/velmor)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VENDOR "The VELMOR developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "VELMOR compiler to DOS .COM programs, and a DOS machine to run them")
set(CPACK_PACKAGE_DESCRIPTION
    "velmor compiles one VELMOR source file into one DOS .COM program for the 8086, in a single
pass. velmor-run runs such programs on this machine, in a terminal or headless, with the DOS
and BIOS services they use. Includes the language manual, examples, the velmor-lsp language
server, velmor-run's debug adapter (--dap), the VS Code extension (a .vsix) and the Vim files.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The VELMOR developers <velmor@invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The dependencies (libedit, libpng, the C++ runtime) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# SDL2 is loaded only for --window, so dpkg-shlibdeps cannot see it: the window's runtime is
# recommended, and without it --window says what to install.
if(TARGET velmor_window)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libsdl2-2.0-0)
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
