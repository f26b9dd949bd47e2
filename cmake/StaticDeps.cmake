# Start-up time: most of what a short run such as `brolt -V` costs is the dynamic linker binding
# symbols of the shared libraries it loads. Where Debian ships a static archive (OpenSSL, ICU,
# Boost.URL, yaml-cpp), an optimised build links it in, which halves the instructions of a short
# run. Libraries without an archive (simdjson, fmt, spdlog, toml++) and the C++ run time stay
# shared. Included before the find_package calls; BROLT_STATIC_DEPS turns it off.

if(NOT DEFINED BROLT_STATIC_DEPS)
  if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT BROLT_SANITIZE)
    set(brolt_static_default ON)
  else()
    set(brolt_static_default OFF)
  endif()
  option(BROLT_STATIC_DEPS "Link OpenSSL, ICU, Boost.URL and yaml-cpp statically where archives exist"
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

# After the find_package calls: what the archives need besides themselves.
macro(brolt_finish_static_deps)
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
