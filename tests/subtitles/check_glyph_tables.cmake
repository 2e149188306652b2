# Regenerates the glyph tables into WORK_DIR and compares them byte for byte
# with the committed ones in COMMITTED_DIR.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${GENERATOR} ${FONT} ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glyphgen failed: ${rc}")
endif()
foreach(name GlyphTables.h GlyphTables.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${name} ${COMMITTED_DIR}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "output/${name} differs from what glyphgen draws; rebuild the glyph_tables target")
  endif()
endforeach()
