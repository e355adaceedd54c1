# Carries every file of a folder in the executable: an assembler file pulls the bytes in
# with .incbin (fast to build, no giant C arrays) and a table maps paths to them.
function(orvani_embed_assets target dir)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${dir}/*")
  list(SORT files)
  set(asm "    .section .note.GNU-stack,\"\",@progbits\n    .section .rodata\n")
  set(decls "")
  set(rows "")
  set(i 0)
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${dir}" "${f}")
    string(REGEX MATCH "[^.]+$" ext "${f}")
    string(TOLOWER "${ext}" ext)
    set(mime "application/octet-stream")
    if(ext STREQUAL "html")
      set(mime "text/html")
    elseif(ext STREQUAL "js" OR ext STREQUAL "mjs")
      set(mime "text/javascript")
    elseif(ext STREQUAL "css")
      set(mime "text/css")
    elseif(ext STREQUAL "json")
      set(mime "application/json")
    elseif(ext STREQUAL "svg")
      set(mime "image/svg+xml")
    elseif(ext STREQUAL "png")
      set(mime "image/png")
    elseif(ext STREQUAL "ico")
      set(mime "image/x-icon")
    elseif(ext STREQUAL "woff2")
      set(mime "font/woff2")
    elseif(ext STREQUAL "woff")
      set(mime "font/woff")
    elseif(ext STREQUAL "txt")
      set(mime "text/plain")
    endif()
    string(APPEND asm "    .balign 16\n    .global orvani_asset_${i}\norvani_asset_${i}:\n    .incbin \"${f}\"\n    .global orvani_asset_${i}_end\norvani_asset_${i}_end:\n    .byte 0\n")
    string(APPEND decls "extern \"C\" const unsigned char orvani_asset_${i}[];\nextern \"C\" const unsigned char orvani_asset_${i}_end[];\n")
    string(APPEND rows "    {\"/${rel}\", {orvani_asset_${i}, 0, \"${mime}\"}, orvani_asset_${i}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  if(i EQUAL 0)
    message(WARNING "${dir} holds no files: build the interface first (npm run build:ui)")
    set(rows "    {nullptr, {nullptr, 0, nullptr}, nullptr},\n")
  endif()
  set(gen "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  file(GENERATE OUTPUT "${gen}/assets.S" CONTENT "${asm}")
  file(GENERATE OUTPUT "${gen}/assets_table.cpp" CONTENT
"// Generated: the carried interface files.
#include <cstring>
#include <string>
#include \"app/assets.hpp\"

${decls}
namespace {
struct Row { const char* path; orvani::shell::Asset asset; const unsigned char* end; };
Row rows[] = {
${rows}};
const size_t kCount = ${i};
}  // namespace

namespace orvani::app {
const shell::Asset* findAsset(const std::string& path) {
  for (size_t n = 0; n < kCount; ++n) {
    Row& r = rows[n];
    if (path == r.path) {
      r.asset.size = static_cast<size_t>(r.end - r.asset.data);
      return &r.asset;
    }
  }
  return nullptr;
}
size_t assetCount() { return kCount; }
}  // namespace orvani::app
")
  target_sources(${target} PRIVATE "${gen}/assets.S" "${gen}/assets_table.cpp")
  set_source_files_properties("${gen}/assets.S" PROPERTIES OBJECT_DEPENDS "${files}")
endfunction()
