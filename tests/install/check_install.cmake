# Installs the build into a fresh temporary prefix and checks that every file
# lands where a Linux desktop looks for it.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
# Each run installs into a prefix of its own below PREFIX: two runs of the
# suite from one build folder never install over each other.
string(RANDOM LENGTH 12 run)
set(PREFIX "${PREFIX}/${run}")
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed (${rc}):\n${out}\n${err}")
endif()

function(expect path)
    if(NOT EXISTS "${PREFIX}/${path}")
        message(FATAL_ERROR "missing after install: ${path}")
    endif()
endfunction()

# The program with its assets beside it, and the command on the PATH.
expect(libexec/lumora/lumora)
foreach(asset icon.ico play.svg pause.svg close.svg save.svg gear.svg)
    expect(libexec/lumora/assets/${asset})
endforeach()
if(EXISTS "${PREFIX}/libexec/lumora/assets/linux")
    message(FATAL_ERROR "the packaging files are not assets of the program")
endif()
if(NOT IS_SYMLINK "${PREFIX}/bin/lumora")
    message(FATAL_ERROR "bin/lumora is not a link to the program")
endif()
file(REAL_PATH "${PREFIX}/bin/lumora" real)
file(REAL_PATH "${PREFIX}/libexec/lumora/lumora" program)
if(NOT real STREQUAL program)
    message(FATAL_ERROR "bin/lumora leads to ${real}, not ${program}")
endif()
# The link is relative, so the installed tree can be moved (DESTDIR, packages).
file(READ_SYMLINK "${PREFIX}/bin/lumora" target)
if(IS_ABSOLUTE "${target}")
    message(FATAL_ERROR "bin/lumora links to an absolute path: ${target}")
endif()

# The desktop entry and the application icon in the hicolor theme.
expect(share/applications/lumora.desktop)
foreach(size 16 24 32 48 64 128 256)
    expect(share/icons/hicolor/${size}x${size}/apps/lumora.png)
endforeach()
file(READ "${PREFIX}/share/applications/lumora.desktop" entry)
foreach(line "Exec=lumora %f" "Icon=lumora"
             "MimeType=video/mp4;video/x-matroska;video/x-msvideo;video/quicktime;video/x-flv;video/webm;video/x-ms-wmv;video/x-m4v;")
    string(FIND "${entry}" "${line}\n" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "desktop entry lacks: ${line}")
    endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/lumora.desktop"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
        message(FATAL_ERROR "desktop-file-validate:\n${out}${err}")
    endif()
endif()
file(REMOVE_RECURSE "${PREFIX}")
