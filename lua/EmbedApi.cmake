# Writes the text of the .api files (INPUTS, separated by "|", paths shown
# relative to ROOT) into OUTPUT as a C++ string, so the installed command
# carries its descriptions.
string(REPLACE "|" ";" INPUTS "${INPUTS}")
set(text "")
foreach(f IN LISTS INPUTS)
  file(RELATIVE_PATH rel "${ROOT}" "${f}")
  file(READ "${f}" content)
  string(APPEND text "@file ${rel}\n${content}\n")
endforeach()
# Long literals are split in pieces the compiler concatenates.
set(source "// Generated from the .api files; do not edit.\nnamespace velmora {\nextern const char *const apiDescriptionText;\nconst char *const apiDescriptionText =\n")
string(LENGTH "${text}" length)
set(offset 0)
while(offset LESS length)
  string(SUBSTRING "${text}" ${offset} 8000 piece)
  string(APPEND source "R\"velmora_api(${piece})velmora_api\"\n")
  math(EXPR offset "${offset} + 8000")
endwhile()
string(APPEND source "\"\";\n}  // namespace velmora\n")
file(WRITE "${OUTPUT}.new" "${source}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
