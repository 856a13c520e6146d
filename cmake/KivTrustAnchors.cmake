# The package verification's built-in files (its trust anchors and
# checklists), a build input:
#
#   KIV_TRUST_ANCHORS  a directory holding the files by their names
#                      (NEWZEM5.pem, ZEM5.rsa, <ID>.pub and their archive, the
#                      checklists); "development" for a set made once in this
#                      build directory ("trust/", private halves in
#                      "trust/private/") by sim/bundle/makekeys
#
# kiv_trust_anchors(NAME DIRECTORY) makes the object library NAME: every file
# of the directory embedded as the program's ":/<name>" (the resource
# "verificationfiles") and the known-key table read from its .pub files with
# gpg, so that no key id is written twice. A program that links kivservice
# takes the objects of KIV_TRUST_ANCHORS, or, with its target property
# KIV_DEFAULT_ANCHORS set, those of the committed directory.

set(KIV_COMMITTED_ANCHORS ${KIV_SOURCE_DIR}/service/src/verification/builtin)
set(KIV_TRUST_ANCHORS ${KIV_COMMITTED_ANCHORS} CACHE STRING
  "The directory of the built-in verification files, or \"development\"")

function(kiv_read_signing_key file out_id out_stamp)
  set(home ${CMAKE_BINARY_DIR}/service/trustanchors/gnupg)
  file(MAKE_DIRECTORY ${home})
  file(CHMOD ${home} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND gpg --batch --homedir ${home} --with-colons --show-keys ${file}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gpg could not read the key ${file}: ${errors}")
  endif()
  # pub:<validity>:<length>:<algorithm>:<long id>:<creation>:...
  string(REGEX MATCH "(^|\n)pub:[^:\n]*:[^:\n]*:[^:\n]*:([0-9A-F]+):([0-9]+):" line "${listing}")
  if(NOT line)
    message(FATAL_ERROR "no primary key in ${file}")
  endif()
  string(LENGTH "${CMAKE_MATCH_2}" length)
  if(length LESS 8)
    message(FATAL_ERROR "a short key id in ${file}")
  endif()
  math(EXPR from "${length} - 8")
  string(SUBSTRING "${CMAKE_MATCH_2}" ${from} 8 id)
  math(EXPR stamp "${CMAKE_MATCH_3}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" stamp "${stamp}")
  string(LENGTH "${stamp}" length)
  if(length GREATER 8)
    message(FATAL_ERROR "the creation time of ${file} does not fit eight digits")
  endif()
  while(length LESS 8)
    string(PREPEND stamp "0")
    math(EXPR length "${length} + 1")
  endwhile()
  string(TOLOWER "${id}" id)
  string(TOLOWER "${stamp}" stamp)
  set(${out_id} ${id} PARENT_SCOPE)
  set(${out_stamp} ${stamp} PARENT_SCOPE)
endfunction()

function(kiv_trust_anchors name directory development)
  if(NOT IS_DIRECTORY ${directory})
    message(FATAL_ERROR "KIV_TRUST_ANCHORS: ${directory} is not a directory")
  endif()
  set(out ${CMAKE_BINARY_DIR}/service/trustanchors/${name})
  file(MAKE_DIRECTORY ${out})
  file(GLOB files LIST_DIRECTORIES false ${directory}/*)
  list(SORT files)
  set(entries "")
  set(keys "")
  foreach(path ${files})
    get_filename_component(file ${path} NAME)
    if(file MATCHES "^\\.")
      continue()
    endif()
    string(APPEND entries "    <file alias=\"${file}\">${path}</file>\n")
    if(file MATCHES "^(.*)\\.pub$")
      string(TOUPPER "${CMAKE_MATCH_1}" named)
      kiv_read_signing_key(${path} id stamp)
      string(TOUPPER "${id}" upper)
      if(NOT named STREQUAL upper OR NOT CMAKE_MATCH_1 STREQUAL named)
        message(FATAL_ERROR "${path} holds the key ${upper}: its file is named ${upper}.pub")
      endif()
      string(APPEND keys "    {QStringLiteral(\"${id}\"), QStringLiteral(\"${stamp}\")},\n")
    endif()
  endforeach()
  if(NOT entries)
    message(FATAL_ERROR "KIV_TRUST_ANCHORS: no files in ${directory}")
  endif()
  set_property(DIRECTORY ${KIV_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files} ${directory})
  file(CONFIGURE OUTPUT ${out}/verificationfiles.qrc CONTENT
"<!-- Made by the build from ${directory}. -->
<RCC>
  <qresource prefix=\"/\">
${entries}  </qresource>
</RCC>
" @ONLY)
  if(development)
    set(development true)
  else()
    set(development false)
  endif()
  file(CONFIGURE OUTPUT ${out}/trustanchors.cpp CONTENT
"// Made by the build from ${directory}.
#include \"verification/securityutilitylinux.h\"

const QVector<CSecurityUtilityLinux::KnownKey> CSecurityUtilityLinux::knownKeys = {
${keys}};

const bool CSecurityUtilityLinux::developmentAnchors = ${development};
" @ONLY)
  add_library(${name} OBJECT ${out}/verificationfiles.qrc ${out}/trustanchors.cpp)
  set_target_properties(${name} PROPERTIES AUTORCC ON AUTOMOC OFF)
  target_include_directories(${name} PRIVATE ${KIV_SOURCE_DIR}/service/src)
  target_link_libraries(${name} PRIVATE kivcommon)
endfunction()

if(KIV_TRUST_ANCHORS STREQUAL "development")
  set(KIV_ANCHORS_DIRECTORY ${CMAKE_BINARY_DIR}/trust)
  if(NOT EXISTS ${KIV_ANCHORS_DIRECTORY}/NEWZEM5.pem)
    message(STATUS "Making development trust anchors in ${KIV_ANCHORS_DIRECTORY}")
    execute_process(
      COMMAND /usr/bin/python3 -B ${KIV_SOURCE_DIR}/sim/bundle/makekeys ${KIV_ANCHORS_DIRECTORY}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "sim/bundle/makekeys could not make the development trust anchors")
    endif()
  endif()
  set(KIV_DEVELOPMENT_ANCHORS ON)
else()
  get_filename_component(KIV_ANCHORS_DIRECTORY ${KIV_TRUST_ANCHORS} ABSOLUTE BASE_DIR ${KIV_SOURCE_DIR})
  set(KIV_DEVELOPMENT_ANCHORS OFF)
endif()
message(STATUS "Trust anchors: ${KIV_ANCHORS_DIRECTORY}")

kiv_trust_anchors(kivanchors ${KIV_ANCHORS_DIRECTORY} ${KIV_DEVELOPMENT_ANCHORS})
if(KIV_ANCHORS_DIRECTORY STREQUAL KIV_COMMITTED_ANCHORS)
  set(KIV_DEFAULT_ANCHORS_TARGET kivanchors)
else()
  kiv_trust_anchors(kivanchorsdefault ${KIV_COMMITTED_ANCHORS} OFF)
  set(KIV_DEFAULT_ANCHORS_TARGET kivanchorsdefault)
endif()
