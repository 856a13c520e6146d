# Run-time data files. The message registries and schemas are authored as
# JSON in data/ and sent to the management processor gzip-compressed: each
# data/NAME_Redfish.json becomes NAME_Redfish_zipped.json.gz in the build
# tree's data/, which the installation (and the test sandbox) copies beside
# data/ into the product's data directory.
set(KIV_ZIPPED_DATA
  KIVRegistryEN_Redfish KIVRegistryJP_Redfish KIVSchema_Redfish KIVSettingsSchema_Redfish
  KIVTasksettings_Redfish KIVSystemInventorySchema_Redfish)
set(KIV_ZIPPED_OUTPUTS)
foreach(stem ${KIV_ZIPPED_DATA})
  set(in ${CMAKE_CURRENT_SOURCE_DIR}/data/${stem}.json)
  set(out ${CMAKE_BINARY_DIR}/data/${stem}_zipped.json.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${in} ${out}
    DEPENDS ${in}
    COMMENT "Compressing ${stem}.json"
    VERBATIM)
  list(APPEND KIV_ZIPPED_OUTPUTS ${out})
endforeach()
add_custom_target(kivdata ALL DEPENDS ${KIV_ZIPPED_OUTPUTS})
