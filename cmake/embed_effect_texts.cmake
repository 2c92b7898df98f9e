# cmake -DFILES=<a|b|...> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DORIGIN=<folder> -P embed_effect_texts.cmake
# Writes OUTPUT, a C++ file holding every effect text of the files given in
# FILES (a |-separated list) as byte arrays, with FUNCTION, a lookup by file
# name. Run at build time, so an edited effect text rebuilds the library.
set(body "// Generated from ${ORIGIN}/*.fx; do not edit.\n#include <cstring>\n\nnamespace {\n")
set(table "")
set(index 0)
string(REPLACE "|" ";" FILES "${FILES}")
foreach(file IN LISTS FILES)
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const char kText${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kText${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "struct EmbeddedText { const char* name; const char* text; };\n")
string(APPEND body "const EmbeddedText kTexts[] = {\n${table}    {nullptr, nullptr},\n};\n}  // namespace\n\n")
string(APPEND body "const char* ${FUNCTION}(const char* name)\n{\n")
string(APPEND body "    for (const EmbeddedText* t = kTexts; t->name; t++)\n        if (std::strcmp(t->name, name) == 0) return t->text;\n    return nullptr;\n}\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
