# Engine tests: the in-process tests link the engine library; the process tests run the built
# QuorvelEngine, with small libraries made here standing in for a registration server and the face library.
target_link_libraries(quorvel_tests PRIVATE quorvel_engine)

set(_engine_stubs ${CMAKE_CURRENT_SOURCE_DIR}/engine/stubs)
foreach(_case IN ITEMS "ok;0" "one;1" "fail;0x80004005u")
  list(GET _case 0 _name)
  list(GET _case 1 _result)
  add_library(quorvel_stub_regserver_${_name} MODULE ${_engine_stubs}/RegisterServerStub.cpp)
  target_compile_definitions(quorvel_stub_regserver_${_name} PRIVATE STUB_REGISTER_RESULT=${_result})
endforeach()
add_library(quorvel_stub_no_export MODULE ${_engine_stubs}/NoExportStub.cpp)
add_library(quorvel_stub_face MODULE ${_engine_stubs}/FaceLibraryStub.cpp)
add_library(quorvel_stub_regserver_locale MODULE ${_engine_stubs}/NumericLocaleStub.cpp)
target_include_directories(quorvel_stub_face PRIVATE ${CMAKE_SOURCE_DIR}/src/Quorvel.CApi/include)
set(_engine_stub_targets quorvel_stub_regserver_ok quorvel_stub_regserver_one quorvel_stub_regserver_fail
    quorvel_stub_no_export quorvel_stub_face quorvel_stub_regserver_locale)
foreach(_t IN LISTS _engine_stub_targets)
  set_target_properties(${_t} PROPERTIES CXX_VISIBILITY_PRESET hidden)
endforeach()

# Where the tests find the stubs and the engine binary.
set(_engine_stub_defs
  QUORVEL_STUB_REGSERVER_OK="$<TARGET_FILE:quorvel_stub_regserver_ok>"
  QUORVEL_STUB_REGSERVER_ONE="$<TARGET_FILE:quorvel_stub_regserver_one>"
  QUORVEL_STUB_REGSERVER_FAIL="$<TARGET_FILE:quorvel_stub_regserver_fail>"
  QUORVEL_STUB_NO_EXPORT="$<TARGET_FILE:quorvel_stub_no_export>"
  QUORVEL_STUB_FACE="$<TARGET_FILE:quorvel_stub_face>"
  QUORVEL_STUB_REGSERVER_LOCALE="$<TARGET_FILE:quorvel_stub_regserver_locale>")
target_compile_definitions(quorvel_tests PRIVATE ${_engine_stub_defs}
  QUORVEL_TEST_ENGINE_DEV_FOLDERS=$<BOOL:${QUORVEL_ENGINE_DEV_FOLDERS}>)
add_dependencies(quorvel_tests ${_engine_stub_targets})

if(TARGET EngineProcess_ptest)
  target_link_libraries(EngineProcess_ptest PRIVATE quorvel_engine)
  target_compile_definitions(EngineProcess_ptest PRIVATE ${_engine_stub_defs}
    QUORVEL_ENGINE_BINARY="$<TARGET_FILE:QuorvelEngine>")
  add_dependencies(EngineProcess_ptest QuorvelEngine ${_engine_stub_targets})
  # The comma locale of the timing line's tests (capi.cmake) shows which locale the engine takes.
  add_dependencies(EngineProcess_ptest quorvel_test_locales)
  target_compile_definitions(EngineProcess_ptest PRIVATE QUORVEL_TEST_LOCALES_DIR="${_quorvel_test_locales}")
endif()
if(TARGET EngineSectionsCutShort_ptest)
  target_link_libraries(EngineSectionsCutShort_ptest PRIVATE quorvel_engine)
  target_compile_definitions(EngineSectionsCutShort_ptest PRIVATE ${_engine_stub_defs})
  add_dependencies(EngineSectionsCutShort_ptest quorvel_stub_face)
endif()
