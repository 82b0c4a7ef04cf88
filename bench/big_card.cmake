# The 6,000-file card through the real window, offscreen (see big_card_bench.cpp and
# big_card.sh, which also builds it in an older tree to compare):
#   cmake --build build --target big_card_bench && bench/big_card.sh
if(TARGET kelvarion_gui)
  add_executable(big_card_bench EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/big_card_bench.cpp)
  target_link_libraries(big_card_bench PRIVATE kelvarion_gui Qt6::Test)
  target_include_directories(big_card_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/gui)
  target_compile_definitions(big_card_bench PRIVATE
    KELVARION_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    KELVARION_SAMPLE_DIR="${CMAKE_SOURCE_DIR}/resources/sample"
    KELVARION_RESOURCES_DIR="${KELVARION_RESOURCES_DIR}")
  add_dependencies(big_card_bench kelvarion_resources KelvarionPreview)
endif()
