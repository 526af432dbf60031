# Settings shared by every target, and those of the module's own code.

if(ZELPINE_SANITIZERS)
    add_compile_options(-fsanitize=${ZELPINE_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${ZELPINE_SANITIZERS})
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wpedantic)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # The lock contracts of base/thread_annotations.h, checked everywhere.
    add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(WIN32)
    # Programs and the module carry their runtime: a viewer's folder has no
    # libgcc, libstdc++ or libwinpthread DLLs, nor does a fresh Wine prefix.
    add_link_options(-static -static-libgcc -static-libstdc++)
endif()

if(EMSCRIPTEN)
    # The library throws std::bad_alloc and catches it where jobs start.
    add_compile_options(-fwasm-exceptions)
endif()

include_directories(${PROJECT_SOURCE_DIR})

# The module's own code: no exceptions, no RTTI, nothing exported by accident.
# Linked privately, so that tests and tools keep their usual settings.
add_library(zelpine_module_settings INTERFACE)
target_compile_definitions(zelpine_module_settings INTERFACE ZELPINE_BUILDING_MODULE)
target_compile_options(zelpine_module_settings INTERFACE
    -fno-exceptions -fno-rtti -fvisibility=hidden -fvisibility-inlines-hidden)
