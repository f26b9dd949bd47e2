# Start-up time: most of what a short run such as `brolt -V` costs is the dynamic linker loading
# shared libraries and binding their symbols. Where Debian ships a static archive (OpenSSL,
# Boost.URL, yaml-cpp), an optimised build links it in; fmt, spdlog and toml++ can be compiled
# from their headers alone, and an optimised build does so (the targets brolt_fmt, brolt_spdlog
# and brolt_toml stand for whichever form is in use). simdjson, which has no archive, and the C++
# run time stay shared unless the source of simdjson is at hand (scripts/fetch-simdjson puts it in
# .deps/): then simdjson is compiled in, and the C++ run time linked statically with it. ICU is
# only used at build time (text/) or loaded when needed (gigachat/).
# An optimised build also packs its relative relocations (the loader's work at start-up) and drops
# unused sections.
# Included before the find_package calls; BROLT_STATIC_DEPS turns it off.

if(NOT DEFINED BROLT_STATIC_DEPS)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT BROLT_SANITIZE)
    set(brolt_static_default ON)
  else()
    set(brolt_static_default OFF)
  endif()
  option(BROLT_STATIC_DEPS
         "Link OpenSSL, ICU, Boost.URL and yaml-cpp statically, fmt, spdlog and toml++ from headers"
         ${brolt_static_default})
endif()

# Library paths found by an earlier configure of the other kind are looked up again.
foreach(var OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY ICU_UC_LIBRARY_RELEASE
            ICU_I18N_LIBRARY_RELEASE ICU_DATA_LIBRARY_RELEASE)
  if(BROLT_STATIC_DEPS)
    set(brolt_other_kind "\\.so")
  else()
    set(brolt_other_kind "\\.a$")
  endif()
  if(DEFINED CACHE{${var}} AND "${${var}}" MATCHES "${brolt_other_kind}")
    unset(${var} CACHE)
  endif()
endforeach()

if(BROLT_STATIC_DEPS)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(Boost_USE_STATIC_LIBS ON)
  # ICU's find module looks the libraries up by name: archives first.
  set(brolt_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
endif()

# simdjson: compiled from .deps/ in a static build when the source is there, else the system's.
set(BROLT_SIMDJSON_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/.deps/simdjson-3.0.1
    CACHE PATH "simdjson's single-file source (simdjson.cpp, simdjson.h) for a static build")
macro(brolt_find_simdjson)
  if(BROLT_STATIC_DEPS AND EXISTS ${BROLT_SIMDJSON_SOURCE}/simdjson.cpp)
    add_library(brolt_simdjson STATIC ${BROLT_SIMDJSON_SOURCE}/simdjson.cpp)
    target_include_directories(brolt_simdjson SYSTEM PUBLIC ${BROLT_SIMDJSON_SOURCE})
    set_target_properties(brolt_simdjson PROPERTIES POSITION_INDEPENDENT_CODE ON)
    add_library(simdjson::simdjson ALIAS brolt_simdjson)
    set(BROLT_STATIC_RUNTIME ON)
  else()
    find_package(simdjson REQUIRED)
    set(BROLT_STATIC_RUNTIME OFF)
  endif()
endmacro()

# After the find_package calls: what the archives need besides themselves, and the targets that
# stand for fmt, spdlog and toml++.
macro(brolt_finish_static_deps)
  if(BROLT_STATIC_RUNTIME)
    add_link_options(-static-libstdc++ -static-libgcc)
  endif()
  if(BROLT_STATIC_DEPS)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" BROLT_LINKER_PACKS_RELOCS)
    if(BROLT_LINKER_PACKS_RELOCS)
      add_link_options(-Wl,-z,pack-relative-relocs)
    endif()
    # A library named on the link line but not used (libm, which the C++ driver always names) is
    # not loaded at start either.
    add_link_options(-Wl,--gc-sections -Wl,-O1 -Wl,--as-needed)
  endif()
  add_library(brolt_fmt INTERFACE)
  add_library(brolt_spdlog INTERFACE)
  add_library(brolt_toml INTERFACE)
  if(BROLT_STATIC_DEPS)
    set_property(TARGET spdlog::spdlog_header_only PROPERTY INTERFACE_LINK_LIBRARIES
                                                            Threads::Threads fmt::fmt-header-only)
    target_link_libraries(brolt_fmt INTERFACE fmt::fmt-header-only)
    target_link_libraries(brolt_spdlog INTERFACE spdlog::spdlog_header_only)
    get_target_property(brolt_toml_includes tomlplusplus::tomlplusplus
                        INTERFACE_INCLUDE_DIRECTORIES)
    target_include_directories(brolt_toml SYSTEM INTERFACE ${brolt_toml_includes})
    target_compile_definitions(brolt_toml INTERFACE TOML_HEADER_ONLY=1)
  else()
    target_link_libraries(brolt_fmt INTERFACE fmt::fmt)
    target_link_libraries(brolt_spdlog INTERFACE spdlog::spdlog)
    target_link_libraries(brolt_toml INTERFACE tomlplusplus::tomlplusplus)
  endif()
  if(BROLT_STATIC_DEPS)
    set(CMAKE_FIND_LIBRARY_SUFFIXES ${brolt_saved_suffixes})
    foreach(icu ICU::uc ICU::i18n)
      if(TARGET ${icu})
        set_property(TARGET ${icu} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ICU::data
                                                                         ${CMAKE_DL_LIBS})
      endif()
    endforeach()
    # yaml-cpp's package names only its shared library; use the archive beside it.
    find_library(BROLT_YAML_CPP_ARCHIVE NAMES libyaml-cpp.a)
    if(TARGET yaml-cpp AND BROLT_YAML_CPP_ARCHIVE)
      get_target_property(brolt_yaml_configs yaml-cpp IMPORTED_CONFIGURATIONS)
      foreach(config IN LISTS brolt_yaml_configs)
        set_property(TARGET yaml-cpp PROPERTY IMPORTED_LOCATION_${config} ${BROLT_YAML_CPP_ARCHIVE})
      endforeach()
      set_property(TARGET yaml-cpp PROPERTY IMPORTED_LOCATION ${BROLT_YAML_CPP_ARCHIVE})
    endif()
  endif()
endmacro()
