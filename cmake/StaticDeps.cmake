# Start-up time: most of what a short run such as `brolt -V` costs is the dynamic linker loading
# shared libraries and binding their symbols. Where Debian ships a static archive (OpenSSL,
# Boost.URL, yaml-cpp), an optimised build links it in; fmt, spdlog and toml++ can be compiled
# from their headers alone, and an optimised build does so (the targets brolt_fmt, brolt_spdlog
# and brolt_toml stand for whichever form is in use). simdjson, which has no archive, and the C++
# run time stay shared. ICU is only used at build time (text/) or loaded when needed (gigachat/).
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

# After the find_package calls: what the archives need besides themselves, and the targets that
# stand for fmt, spdlog and toml++.
macro(brolt_finish_static_deps)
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
