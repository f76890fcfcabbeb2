# qv_add_room(<target> [RECURSE] [EXCLUDE <files>...] [LINKS <targets>...])
# A room's library from the .cpp files in its folder (RECURSE: and in its subfolders). An empty
# room still links: it gets one generated translation unit.
function(qv_add_room target)
    cmake_parse_arguments(ROOM "RECURSE" "" "EXCLUDE;LINKS" ${ARGN})
    if(ROOM_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    endif()
    foreach(file ${ROOM_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    endforeach()
    if(NOT sources)
        file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp "")
        set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC x86 fmt::fmt PRIVATE ${ROOM_LINKS})
    # The rooms call each other in a cycle (boot installs the natives, natives call the machine
    # back through native/guest): the linker needs a few passes over the cycle's libraries.
    set_property(TARGET ${target} PROPERTY LINK_INTERFACE_MULTIPLICITY 6)
endfunction()
