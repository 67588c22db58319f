# Writes a C++ source that embeds the built page (every file under DIST) in
# the program. The bytes are pulled in by the assembler (.incbin); each
# file's SHA-256 is written beside it so that a compiler cache sees a change.
# Usage: cmake -DDIST=<dir> -DOUT=<file.cpp> -P embed_page.cmake

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)

set(src "// Generated from the built page; do not edit.\n#include \"platform/page_assets.h\"\n\n")
set(table "")
set(i 0)
if(NOT files)
    # No built page: a placeholder that says so, so that the program still builds.
    string(APPEND src "namespace {\nconstexpr char placeholder[] = \"<!doctype html><html lang=\\\"en\\\"><head><meta charset=\\\"UTF-8\\\"><title>corvane</title></head><body><div id=\\\"root\\\">The page was not built: run make web.</div></body></html>\";\n}\n\n")
    set(table "    {\"/index.html\", {placeholder, sizeof placeholder - 1}},\n")
endif()
foreach(rel IN LISTS files)
    set(abs "${DIST}/${rel}")
    file(SHA256 "${abs}" sum)
    string(REPLACE "\\" "\\\\" asm_path "${abs}")
    string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
    string(REPLACE "\\" "\\\\" asm_path "${asm_path}")
    string(REPLACE "\"" "\\\"" asm_path "${asm_path}")
    string(APPEND src "// ${rel} sha256 ${sum}\n")
    string(APPEND src "asm(\".section .rodata\\n.balign 16\\ncorvane_page_${i}:\\n.incbin \\\"${asm_path}\\\"\\ncorvane_page_${i}_end:\\n.byte 0\\n.previous\\n\");\n")
    string(APPEND src "extern \"C\" const char corvane_page_${i}[], corvane_page_${i}_end[];\n")
    string(APPEND table "    {\"/${rel}\", {corvane_page_${i}, static_cast<std::size_t>(corvane_page_${i}_end - corvane_page_${i})}},\n")
    math(EXPR i "${i} + 1")
endforeach()

string(APPEND src "\nnamespace corvane::shell {\n\nnamespace {\nconst PageAsset assets[] = {\n${table}};\n}  // namespace\n\n")
string(APPEND src "std::span<const PageAsset> page_assets() { return assets; }\n\n}  // namespace corvane::shell\n")

# Rewrite only on change, so an unchanged page compiles nothing.
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
    if(old STREQUAL src)
        return()
    endif()
endif()
file(WRITE "${OUT}" "${src}")
