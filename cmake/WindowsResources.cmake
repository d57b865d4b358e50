# Gives a Windows program the project's icon and a version resource. The icon file is decoded
# at build time from assets/icon.ico.base64, the one source of the window's icon too.
if(NOT WIN32)
    function(add_windows_resources)
    endfunction()
    return()
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TAVRELON_ICON "${PROJECT_BINARY_DIR}/tavrelon.ico")
add_custom_command(
    OUTPUT "${TAVRELON_ICON}"
    COMMAND Python3::Interpreter -c
        "import base64, sys; open(sys.argv[2], 'wb').write(base64.b64decode(open(sys.argv[1]).read()))"
        "${PROJECT_SOURCE_DIR}/assets/icon.ico.base64" "${TAVRELON_ICON}"
    DEPENDS "${PROJECT_SOURCE_DIR}/assets/icon.ico.base64"
    COMMENT "Decoding the program icon"
    VERBATIM)
add_custom_target(tavrelon_icon DEPENDS "${TAVRELON_ICON}")

# add_windows_resources(TARGET file-name description): adds the resources to TARGET.
function(add_windows_resources target file_name description)
    set(RC_FILE_NAME "${file_name}")
    set(RC_DESCRIPTION "${description}")
    set(RC_ICON "${TAVRELON_ICON}")
    set(RC_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
    set(RC_VERSION_PATCH "${PROJECT_VERSION_PATCH}")
    if(RC_VERSION_PATCH STREQUAL "")
        set(RC_VERSION_PATCH 0)
    endif()
    set(rc "${PROJECT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/assets/program.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${TAVRELON_ICON}")
    add_dependencies(${target} tavrelon_icon)
endfunction()
