# Helpers that every folder's CMakeLists.txt uses, so that a folder's build is
# a few lines and its sources are picked up without editing shared files.

# The project's warnings; with -DWERROR=ON (as CI builds) every warning is an error.
function(project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# project_library(<target> [QT] [TEST_SHARDS <n>] [SUBDIRS <folders>...] [DEPS <targets>...] [TEST_DEPS <targets>...])
# One static library of the folder's *.cpp and those of the SUBDIRS named (a large
# library groups its files by concern; tests/ and fuzz/ stay at the top), with the
# project root as include root (#include "engine/core/engine/DataEngine.h"), and, when
# the folder has tests/*.cpp, one GoogleTest executable <target>_tests that ctest
# runs under the label <target>. Tests get the compile definitions
# TEST_SOURCE_DIR (the folder's tests/ directory) and PROJECT_ROOT_DIR. With
# TEST_SHARDS the test program runs as that many ctest tests, each a share of
# the test cases (GoogleTest's sharding), so that a long program uses more cores.
function(project_library target)
  cmake_parse_arguments(PL "QT" "TEST_SHARDS" "SUBDIRS;DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(sub IN LISTS PL_SUBDIRS)
    file(GLOB sub_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp)
    list(APPEND srcs ${sub_srcs})
  endforeach()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${PL_DEPS})
  project_warnings(${target})
  project_tests(${target} SHARDS "${PL_TEST_SHARDS}" DEPS ${target} ${PL_TEST_DEPS})
  project_fuzz_targets(${target})
endfunction()

# Each <folder>/fuzz/<Name>.cpp defines LLVMFuzzerTestOneInput for one parser of
# outside input and becomes fuzz_<target>_<Name>: a libFuzzer program with
# -DFUZZ=ON (clang), else a replay program that runs the target once per file
# named on its command line. Fuzz programs are built, never run as tests.
function(project_fuzz_targets target)
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src IN LISTS fuzzers)
    get_filename_component(name ${src} NAME_WE)
    set(exe fuzz_${target}_${name})
    if(FUZZ)
      add_executable(${exe} ${src})
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
      target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    else()
      add_executable(${exe} ${src})
      target_link_libraries(${exe} PRIVATE fuzz_replay_main)
    endif()
    target_link_libraries(${exe} PRIVATE ${target})
    project_warnings(${exe})
  endforeach()
endfunction()

# How a test program's own units are compiled in RelWithDebInfo, so that the
# tests' many translation units build in less time: -O1 and line tables only
# (backtraces keep files and lines). The libraries under test keep -O2 and
# their full debug information. Together about 40 % of a test unit's compile.
#
# With UNITY_TESTS (on by default) a test program's units are also compiled a
# few at a time as one unit each, so that the GoogleTest and project headers are
# read once per batch rather than once per file; the files named in
# PROJECT_TEST_UNITY_ALONE compile alone.
option(UNITY_TESTS "Compile the test programs' units in batches (unity build)" ON)
set(PROJECT_TEST_UNITY_BATCH 8)
# Test files that compile alone: their file-local helpers, fixtures or aliases
# share a name with another test file's of the same program. A new test file
# joins a batch; give it a name of its own, or list it here.
set(PROJECT_TEST_UNITY_ALONE
  app/tests/DatabaseBackupTest.cpp app/tests/DatabaseRepairTest.cpp app/tests/ReoccurDialogTest.cpp
  app/main/tests/DataCommandsTest.cpp app/main/tests/DialogCommandsTest.cpp
  app/output/tests/CupsPrintTest.cpp app/output/tests/ImportBankFilesTest.cpp
  app/output/tests/NumWordsEspanolTest.cpp app/output/tests/PreviewTest.cpp
  app/output/tests/PrintChecksTest.cpp
  archive/tests/AesCipherTest.cpp archive/tests/CipherTest.cpp archive/tests/HashProtectionTest.cpp
  archive/tests/HmacTest.cpp archive/tests/Pbkdf2Test.cpp archive/tests/SatchelDamageTest.cpp
  archive/tests/SatchelExtractCostTest.cpp archive/tests/SatchelMergeTest.cpp
  archive/tests/SatchelTest.cpp archive/tests/WinZipAesSatchelTest.cpp
  archive/tests/WinZipAesTest.cpp
  engine/components/tests/QuarryCachedUpdatesTest.cpp engine/components/tests/QuarryFiltersTest.cpp
  engine/components/tests/QuarryParamsTest.cpp engine/components/tests/QuarryTableExchangeTest.cpp
  engine/components/tests/QuarryTableMaintenanceTest.cpp
  engine/core/tests/BackupTest.cpp engine/core/tests/BufferedFileFaultTest.cpp
  engine/core/tests/BufferedFileTest.cpp engine/core/tests/CalendarTest.cpp
  engine/core/tests/CommitRecordTest.cpp engine/core/tests/CopyStreamTest.cpp
  engine/core/tests/DataDirectoryTest.cpp engine/core/tests/DataTableTest.cpp
  engine/core/tests/DatabaseFaultTest.cpp engine/core/tests/DatabaseProcessTest.cpp
  engine/core/tests/EngineHooksTest.cpp engine/core/tests/FieldTypesTest.cpp
  engine/core/tests/HeaderChecksTest.cpp engine/core/tests/LockFileTest.cpp
  engine/cursor/tests/CommitCrashTest.cpp engine/cursor/tests/CursorTest.cpp
  engine/cursor/tests/IndexSettingsTest.cpp engine/cursor/tests/MaintenanceReachTest.cpp
  engine/cursor/tests/RangeFindTest.cpp engine/cursor/tests/TableStreamTest.cpp
  engine/server/tests/ConfigurationFileTest.cpp engine/server/tests/RemoteClientProbeTest.cpp
  engine/server/tests/RemoteCursorParityTest.cpp engine/server/tests/ScheduledEventsTest.cpp
  engine/sql/tests/SqlClosedTableCacheTest.cpp engine/sql/tests/SqlParserTest.cpp
  engine/sql/tests/SqlSelectExecutionTest.cpp
  keelbox/tests/BackupTest.cpp keelbox/tests/MaintenanceDialogTest.cpp
  keelbox/tests/MaintenanceEdgeTest.cpp keelbox/tests/MaintenanceRulesTest.cpp
  platform/db/tests/DefinitionsTest.cpp
  platform/report/tests/GenerationTest.cpp platform/report/tests/PrintPreviewTest.cpp
  platform/ui/tests/IniFileTest.cpp platform/ui/tests/ServicesTest.cpp
  tests/DesktopSessionTest.cpp tests/ScenarioTest.cpp)
function(project_test_program target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  if(UNITY_TESTS)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${PROJECT_TEST_UNITY_BATCH})
    # A fixture in an anonymous namespace with its TEST_F outside it is fine in
    # a file of its own; GCC warns of it only in included files, as a batch's
    # files are.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    get_target_property(sources ${target} SOURCES)
    foreach(src IN LISTS sources)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
      if(rel IN_LIST PROJECT_TEST_UNITY_ALONE)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
          PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Test programs that run long as one ctest entry (tens of seconds, minutes on a
# loaded machine) and so run as that many shares side by side unless their
# folder gives TEST_SHARDS itself: <name>=<shares>.
set(PROJECT_TEST_SHARDS engine_core=4 engine_cursor=4 engine_server=3 app=3)

# project_tests(<name> [SHARDS <n>] DEPS <targets>...): the test executable of a folder.
function(project_tests name)
  cmake_parse_arguments(PT "" "SHARDS" "DEPS" ${ARGN})
  if(NOT PT_SHARDS)
    foreach(entry IN LISTS PROJECT_TEST_SHARDS)
      if(entry MATCHES "^${name}=([0-9]+)$")
        set(PT_SHARDS ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT tests)
    return()
  endif()
  add_executable(${name}_tests ${tests})
  target_link_libraries(${name}_tests PRIVATE ${PT_DEPS} test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}_tests PRIVATE
    TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests"
    PROJECT_ROOT_DIR="${PROJECT_SOURCE_DIR}")
  project_warnings(${name}_tests)
  project_test_program(${name}_tests)
  set(env "QT_QPA_PLATFORM=offscreen;PYTHONDONTWRITEBYTECODE=1")
  if(PT_SHARDS AND PT_SHARDS GREATER 1)
    math(EXPR last "${PT_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name}_tests --gtest_brief=1)
      set_tests_properties(${name}_${shard} PROPERTIES
        LABELS ${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        ENVIRONMENT "${env};GTEST_TOTAL_SHARDS=${PT_SHARDS};GTEST_SHARD_INDEX=${shard}"
        TIMEOUT 600)
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${name}_tests --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES
      LABELS ${name}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      ENVIRONMENT "${env}"
      TIMEOUT 600)
  endif()
endfunction()
