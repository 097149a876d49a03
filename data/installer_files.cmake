# Writes the uninstaller's list of what the installer puts into its folder:
# a Delete line for every file of the staged install, then an RMDir line
# for every folder, deepest first, so a folder that holds anything else (a
# user's 保存文件) stays.
#   cmake -DSTAGE=DIR -DOUTPUT=FILE.nsh -P installer_files.cmake
file(GLOB_RECURSE files RELATIVE ${STAGE} LIST_DIRECTORIES false ${STAGE}/*)
file(GLOB_RECURSE folders RELATIVE ${STAGE} LIST_DIRECTORIES true ${STAGE}/*)
list(REMOVE_ITEM folders ${files})
if(NOT files)
  message(FATAL_ERROR "nothing staged in ${STAGE}")
endif()
list(SORT files)
list(SORT folders ORDER DESCENDING)
set(text "; Made by installer_files.cmake from the staged install.\n")
foreach(file IN LISTS files)
  string(REPLACE "/" "\\" file "${file}")
  string(APPEND text "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" folder "${folder}")
  string(APPEND text "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
